#pragma once
// The reflector's two threads; each holds the reflector's shared state.
#include <memory>

#include "netlib/thread.h"

struct ReflectorState;

class UdpReflectorReaderThread : public Thread {
public:
    explicit UdpReflectorReaderThread(std::shared_ptr<ReflectorState> state);
    void Run() override;

private:
    bool receiveOne();
    std::shared_ptr<ReflectorState> state;
    struct ReflectedPacket* packet = nullptr;  // the buffer the next datagram lands in
};

class UdpReflectorWriterThread : public Thread {
public:
    explicit UdpReflectorWriterThread(std::shared_ptr<ReflectorState> state);
    void Run() override;

private:
    std::shared_ptr<ReflectorState> state;
};
