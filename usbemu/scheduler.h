// Runs actions at given times, in time order, on one thread of its own: what
// a device does while the program may be waiting (answer later, unplug).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace usbemu {

class Scheduler
{
public:
    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Runs the action once this time has passed; nothing once stopped.
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // Waits for an action that is running, and runs none later.
    void stop();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> scheduled;
    bool stopping = false;
    std::thread thread;
};

} // namespace usbemu
