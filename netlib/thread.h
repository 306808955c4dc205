#pragma once
// Base class of every worker thread. Objects register themselves in a
// process-wide registry; the body runs inside Run_Wrapper, which logs every
// exception; by default the object deletes itself when its body returns.
#include <pthread.h>
#include <stddef.h>

#include <list>
#include <mutex>
#include <string>

class Thread {
public:
    explicit Thread(const std::string& name);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void Run() = 0;

    // Starts the body once. false when no thread could be created: the
    // failure is printed, the object stays registered and not running.
    bool Start();
    // Runs the body on the calling thread instead of a new one, counted and
    // stoppable as if Start had made that thread; returns when the body has
    // ended (the object is gone by then when it deletes itself). For threads
    // that are reused, such as the web server's request workers.
    void RunHere();
    // Waits until the body has ended; at once when it never started (or runs
    // on a borrowed thread).
    void Join();
    // Forced stop: the thread runs no more of its body and its object is not
    // deleted by the wrapper.
    void Stop();
    // false when the system refused the change.
    bool setTimeCritical();
    bool setNormalPriority();
    void printInfo();
    bool isRunning();

    static void Run_Wrapper(Thread* thread);
    static int numRunning();
    static void stopAll();
    static void resetRegistry();

    std::string kindName = "Uknown thread";
    std::string name;
    bool deleteSelf = true;
    int sequenceNumber;
    size_t stackSize = 0;  // 0: the system's default

private:
    void finish();
    bool changePriority(int priority);
    void stopLocked();  // with stateMutex held

    std::mutex stateMutex;  // guards the fields below
    bool running = false;   // started and neither finished nor stopped
    bool hasHandle = false;
    bool handleReleased = false;  // joined, detached, or borrowed (RunHere): never ours to release
    bool registered = false;
    pthread_t threadHandle{};
    std::list<Thread*>::iterator entry;
};
