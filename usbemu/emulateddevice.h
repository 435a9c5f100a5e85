// One emulated USB device: what it shows in sysfs and /dev, and how it answers
// the usbfs requests of the programs that open it (submitted URBs, reaps,
// discards). Made by a Testbed (testbed.h).
#pragma once

#include "descriptors.h"
#include "scheduler.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbemu {

// How an endpoint answers a URB.
enum class Reply {
    Answer, // OUT: takes every byte; IN: returns queued data, waits while none is queued
    Stall,  // -EPIPE
    Error,  // -EPROTO
    Never,  // stays pending until cancelled, unplugged or answered later
};

// One URB of a recorded session and the device's answer to it.
struct RecordedUrb {
    uint8_t type;     // USBDEVFS_URB_TYPE_*
    uint8_t endpoint; // with the direction bit
    int status;       // 0 or a negative errno, as the kernel reaped it
    int actualLength;
    Bytes sent;   // as in Urb::data: the setup packet and an OUT data stage, or OUT bulk data
    Bytes answer; // IN data: the data stage of a control IN, or bulk and interrupt IN data
};

// One URB as the device received it.
struct Urb {
    uint8_t type;     // USBDEVFS_URB_TYPE_*
    uint8_t endpoint; // with the direction bit
    int length;       // buffer length; for control, setup packet plus data stage
    Bytes data;       // bytes sent: the setup packet and an OUT data stage, or OUT bulk data
    int refused = 0;  // the errno the submission was refused with, 0 when accepted
};

// How a URB ended, as the host reaps it.
struct Answer {
    // Where the answer came from: the device's replies (setReply, queueIn,
    // ...), a recorded session (replay), or, in a replay, not the session: a
    // control request answered from the descriptors or stalled, a bulk or
    // interrupt URB left unanswered.
    enum class Source { Device,
                        Recording,
                        NotRecorded };
    uint8_t type;     // USBDEVFS_URB_TYPE_*
    uint8_t endpoint; // with the direction bit
    bool in;          // data to the host: an IN endpoint, or a control request that reads
    int status;       // 0 or a negative errno: -ENOENT when cancelled, -ESHUTDOWN when unplugged
    int actualLength;
    Bytes data; // the IN data handed back: a control IN's data stage, bulk or interrupt IN data
    Source source;
};

struct DeviceOptions {
    int bus = 0;     // 0: chosen by the testbed (201 and up, numbers real hosts don't have)
    int address = 0; // 0: chosen by the testbed
    // A FIFO as device node, so that libusb's poll blocks until a URB is ready,
    // as on hardware. A regular file makes poll always ready.
    bool fifoNode = true;
    // sysfs bConfigurationValue; empty for an unconfigured device.
    std::string configurationValue = "1";
};

class EmulatedDevice
{
public:
    EmulatedDevice(const EmulatedDevice &) = delete;
    EmulatedDevice &operator=(const EmulatedDevice &) = delete;
    ~EmulatedDevice();

    const Device &descriptors() const { return desc; }
    int bus() const { return busNumber; }
    int address() const { return deviceAddress; }
    std::string devnode() const;  // /dev/bus/usb/BBB/DDD as the program sees it
    std::string nodePath() const; // the node's real path inside the testbed

    // Serves other descriptors from now on, sysfs "descriptors" and
    // bConfigurationValue as well as the GET_DESCRIPTOR answers, without any
    // uevent: libusb contexts made afterwards see the new ones. The URBs
    // received so far are forgotten. Descriptors the kernel refuses abort.
    void replaceDescriptors(const Device &descriptors, const std::string &configurationValue);

    // Endpoint 0 is the control pipe. Changing a reply re-examines pending URBs,
    // so setting Answer after Never lets the device "answer later".
    void setReply(uint8_t endpoint, Reply reply);
    // Switches the endpoint to Answer after the given time, from a thread of
    // the emulator's: a device that answers while the program may be waiting.
    void answerLater(uint8_t endpoint, std::chrono::milliseconds after);
    // Unplugs the device after the given time, from that same thread: a device
    // pulled out at whatever the program is doing then.
    void unplugLater(std::chrono::milliseconds after);
    // Unplugs it, from that thread, once it has accepted a URB to this endpoint
    // (0: the control pipe): with an endpoint that does not answer, a device
    // pulled out while the program waits for that URB.
    void unplugOnUrb(uint8_t endpoint);
    // Switches the endpoint to Answer when the host next asks for a URB to reap
    // and finds none ready: its URB becomes ready only once the host has taken
    // every URB ready before, so that the host sees it at its next look alone.
    void answerAfterIdleReap(uint8_t endpoint);
    // At most this many bytes in the data stage of a control IN answer (-1: all).
    void setControlAnswerLength(int bytes);
    // Data for the next IN URBs of an endpoint (one URB per chunk).
    void queueIn(uint8_t endpoint, Bytes bytes);
    // What is sent to the OUT endpoint comes back on the IN endpoint.
    void setLoopback(uint8_t outEndpoint, uint8_t inEndpoint);
    // Refuse new submissions with -EBUSY, as when a kernel driver holds the interface.
    void setBusy(bool busy);
    // Answers from a recorded session from now on, instead of the replies above:
    // an OUT URB with the bytes of a recorded one gets its status and length
    // (as often as it comes), an IN URB the next recorded answer of its
    // endpoint (each once, in recorded order), a control request the answer
    // recorded for its setup packet. GET_DESCRIPTOR without a recorded answer
    // is answered from the descriptors, another control request stalls, and a
    // bulk or interrupt URB without one stays unanswered, as a device that
    // says nothing.
    void replay(std::vector<RecordedUrb> session);

    std::vector<Urb> urbs() const; // every URB submitted, in order, refused ones too
    std::vector<Urb> urbsTo(uint8_t endpoint) const;
    int pendingUrbs() const; // submitted, not yet ready to reap
    // Descriptors this process holds on this device's node, also once it has
    // been unplugged; never those of a device added later at the same address.
    int openHandles() const;

    // Unplug: pending URBs end with -ESHUTDOWN, later requests fail with ENODEV,
    // a "remove" uevent goes out and the device leaves sysfs and /dev. Its bus
    // and address are then free for another device (Testbed::addDevice), while
    // descriptors still open on this one keep talking to this one.
    void unplug();
    bool unplugged() const; // once it has left sysfs and /dev

    // Opening the node fails with EACCES while the returned guard lives. As root
    // this drops CAP_DAC_OVERRIDE of the calling thread for that time.
    class AccessDenied
    {
    public:
        explicit AccessDenied(const EmulatedDevice &device);
        ~AccessDenied();
        AccessDenied(const AccessDenied &) = delete;
        AccessDenied &operator=(const AccessDenied &) = delete;

    private:
        std::string path;
        bool droppedCapability = false;
    };
    AccessDenied denyAccess() const { return AccessDenied(*this); }

    // For trace output, on the emulator's thread: `received` for every URB
    // received, refused ones too, and `answered` for every URB the host reaps,
    // just before it gets it.
    using Observer = void (*)(const EmulatedDevice &, const Urb &, void *context);
    using AnswerObserver = void (*)(const EmulatedDevice &, const Answer &, void *context);
    void setObserver(Observer received, void *context, AnswerObserver answered = nullptr);

private:
    friend class Testbed;
    EmulatedDevice(UMockdevTestbed *testbed, Device descriptors, const DeviceOptions &options,
                   int bus, int address);
    void add();
    void stopTimer() { scheduler.stop(); }

    struct InFlight {
        // The descriptor that submitted it, with a reference of its own: as
        // usbfs does, only that one reaps or discards it, and closing it drops it.
        UMockdevIoctlClient *client = nullptr;
        UMockdevIoctlData *urb = nullptr;    // the client's struct usbdevfs_urb
        UMockdevIoctlData *buffer = nullptr; // its transfer buffer
        uint8_t type = 0;
        uint8_t endpoint = 0;
        int bufferLength = 0;
        int status = 0;
        int actualLength = 0;
        Bytes sent;   // what the host sent: setup packet, OUT data
        Bytes answer; // IN data to hand back
        Answer::Source source = Answer::Source::Device;

        // Whether its data goes to the host: an IN endpoint, or a control
        // request whose setup packet says it reads.
        bool toHost() const;
    };

    static int onIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    void dropUrbsOfClosedFiles();
    bool handleIoctl(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client);
    void reap(UMockdevIoctlClient *client);
    void discard(UMockdevIoctlClient *client);
    // Decides a URB's fate; true when it is ready to reap. Caller holds the lock.
    bool settle(InFlight &urb);
    void resettlePending();
    void answerControl(InFlight &urb, const Bytes &setup);
    bool answerFromRecording(InFlight &urb);
    void syncFifo();
    void checkBufferAlive(const InFlight &urb) const;
    static void release(InFlight &urb);

    UMockdevTestbed *testbed;
    UMockdevIoctlBase *handler = nullptr;
    Device desc;
    DeviceOptions options;
    int busNumber;
    int deviceAddress;
    std::string syspath;
    std::string rootDir;
    int fifoFd = -1;
    dev_t nodeDevice = 0; // the node's identity, which outlives its name
    ino_t nodeInode = 0;
    bool clientsInProcess = true;

    mutable std::mutex mutex;
    std::map<uint8_t, Reply> replies;
    std::map<uint8_t, std::deque<Bytes>> inQueues;
    std::map<uint8_t, uint8_t> loopbacks;
    int controlAnswerLength = -1;
    bool busy = false;
    bool replaying = false;
    std::vector<RecordedUrb> recorded;
    std::vector<bool> recordedUsed;
    bool gone = false;    // answers nothing any more
    bool removed = false; // and has left sysfs and /dev
    int unplugTrigger = -1;
    int idleReapTrigger = -1; // the endpoint that answerAfterIdleReap names
    std::vector<Urb> received;
    std::deque<InFlight> pending;
    std::deque<InFlight> ready;
    Observer observer = nullptr;
    AnswerObserver answerObserver = nullptr;
    void *observerContext = nullptr;
    // What answerLater, unplugLater and unplugOnUrb have scheduled.
    Scheduler scheduler;
};

} // namespace usbemu
