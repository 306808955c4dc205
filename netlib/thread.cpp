#include "netlib/thread.h"

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "netlib/agent_log.h"
#include "netlib/socket_exception.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// Lock order: the list lock, then an object's state lock, then the count lock.
std::mutex& threadListMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::mutex& runningCountMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::list<Thread*>& threadRegistry() {
    static auto* registry = new std::list<Thread*>;
    return *registry;
}
int runningCount = 0;
std::atomic<int> sequenceCounter{0};

void changeCount(int delta) {
    std::lock_guard<std::mutex> lock(runningCountMutex());
    runningCount += delta;
}

}  // namespace

Thread::Thread(const std::string& name) : name(name), sequenceNumber(sequenceCounter++) {
    std::lock_guard<std::mutex> lock(threadListMutex());
    entry = threadRegistry().insert(threadRegistry().end(), this);
    registered = true;
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> lock(threadListMutex());
        if (registered) threadRegistry().erase(entry);
        registered = false;
    }
    bool join;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (running) stopLocked();
        join = hasHandle && !handleReleased && !isCurrentThread(threadHandle);
        handleReleased = true;
    }
    // A thread stopped by force may still be unwinding through this object.
    if (join && !joinThread(threadHandle, 2000)) detachThread(threadHandle);
}

bool Thread::Start() {
    // Held until the handle is stored, so the new thread's wrapper cannot
    // delete the object before Start is done with it.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (running) return true;
    // A body that ended earlier: release its finished system thread first.
    if (hasHandle && !handleReleased && !joinThread(threadHandle, 2000)) detachThread(threadHandle);
    running = true;
    changeCount(1);
    if (!startSystemThread([this] { Run_Wrapper(this); }, threadHandle, stackSize)) {
        running = false;
        changeCount(-1);
        FAIL_CHECK(true, false, "CreateThread");
        return false;
    }
    hasHandle = true;
    handleReleased = false;
    return true;
}

void Thread::RunHere() {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (running) return;
        if (hasHandle && !handleReleased && !joinThread(threadHandle, 2000)) detachThread(threadHandle);
        running = true;
        changeCount(1);
        threadHandle = currentThread();
        hasHandle = true;
        handleReleased = true;
    }
    Run_Wrapper(this);
}

void Thread::Join() {
    pthread_t handle;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!hasHandle || handleReleased || isCurrentThread(threadHandle)) return;
        handleReleased = true;
        handle = threadHandle;
    }
    joinThread(handle);
}

void Thread::Stop() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stopLocked();
}

void Thread::stopLocked() {
    if (!running) return;
    agentLog().write("Stop thread forcibly: ", sequenceNumber, "\n");
    running = false;
    changeCount(-1);
    // Ending the calling thread unwinds its stack, which releases the lock.
    if (isCurrentThread(threadHandle)) exitCurrentThread();
    cancelThread(threadHandle);
}

bool Thread::isRunning() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return running;
}

bool Thread::setTimeCritical() { return changePriority(THREAD_PRIORITY_TIME_CRITICAL); }
bool Thread::setNormalPriority() { return changePriority(THREAD_PRIORITY_NORMAL); }

bool Thread::changePriority(int priority) {
    pthread_t handle;
    {
        // The handle is stored by Start, which the body may overtake.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!hasHandle) return false;
        handle = threadHandle;
    }
    return setThreadPriority(handle, priority);
}

void Thread::printInfo() {
    agentLog().write(" Thread id=", sequenceNumber, " ", "\n");
    printf("Thread %d %s\n", sequenceNumber, name.c_str());
}

void Thread::Run_Wrapper(Thread* thread) {
    try {
        thread->Run();
    } catch (const SocketException& e) {
        e.print();
        agentLog().write("(Thread::Run_Wrapper() ", baseName(__FILE__), " at line ", __LINE__, "\n");
    } catch (const std::runtime_error& e) {
        agentLog().write("std::runtime_error: ", e.what(), "\n");
        agentLog().write("(Thread::Run_Wrapper() ", baseName(__FILE__), " at line ", __LINE__, "\n");
    } catch (...) {
        rethrowIfForcedStop();
        agentLog().write("Unknown exception in thread\n");
        agentLog().write("(Thread::Run_Wrapper() ", baseName(__FILE__), " at line ", __LINE__, "\n");
    }
    thread->finish();
}

void Thread::finish() {
    // The bookkeeping runs whole; a stop that arrives meanwhile takes effect after it.
    NoCancel noCancel;
    bool destroy;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!running) return;  // stopped by force: the object is left alone
        running = false;
        destroy = deleteSelf;
        if (destroy && !handleReleased) {
            detachThread(threadHandle);
            handleReleased = true;
        }
    }
    // The destructor waits for a stopAll that may be looking at this object.
    if (destroy) delete this;
    changeCount(-1);
}

int Thread::numRunning() {
    std::lock_guard<std::mutex> lock(runningCountMutex());
    return runningCount;
}

void Thread::stopAll() {
    // The list lock is held while each object is logged and stopped, so an
    // object cannot delete itself under our hands.
    std::lock_guard<std::mutex> lock(threadListMutex());
    while (!threadRegistry().empty()) {
        Thread* thread = threadRegistry().back();
        threadRegistry().pop_back();
        thread->registered = false;
        agentLog().write("We need to cancel this thread!\n");
        thread->printInfo();
        std::lock_guard<std::mutex> state(thread->stateMutex);
        thread->stopLocked();
    }
}

void Thread::resetRegistry() {
    std::lock_guard<std::mutex> lock(threadListMutex());
    for (Thread* thread : threadRegistry()) thread->registered = false;
    threadRegistry().clear();
    std::lock_guard<std::mutex> countLock(runningCountMutex());
    runningCount = 0;
}
