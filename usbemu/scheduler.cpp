#include "scheduler.h"

namespace usbemu {

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    scheduled.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
    wake.notify_all();
    // Started at the first action: most devices never schedule one.
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
}

void Scheduler::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void Scheduler::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (scheduled.empty()) {
            wake.wait(lock);
            continue;
        }
        const auto next = scheduled.begin();
        if (wake.wait_until(lock, next->first) == std::cv_status::no_timeout)
            continue; // something came earlier, or the end
        std::function<void()> action = std::move(next->second);
        scheduled.erase(next);
        // The action takes the device's lock, and may schedule again.
        lock.unlock();
        action();
        lock.lock();
    }
}

} // namespace usbemu
