#pragma once
// The single agent object: settings, ports, host name, login, counters, the
// servers it runs, and the answer to every loop's question whether the agent
// is shutting down.
#include <atomic>
#include <functional>
#include <string>

#include "agent/core/agent_parameters.h"
#include "agent/core/guarded_text.h"
#include "netlib/agent_log.h"

class ListenerThread;
class UdpReflector;

class PerformanceAgent {
public:
    explicit PerformanceAgent(const char* workingDir = nullptr);
    ~PerformanceAgent();
    PerformanceAgent(const PerformanceAgent&) = delete;
    PerformanceAgent& operator=(const PerformanceAgent&) = delete;

    bool initialize();
    // serving is called once every server has its port, before the web
    // server serves (without servers, at once). Throws PortUnavailable when
    // a port cannot be opened.
    bool start(const std::function<void()>& serving = nullptr);
    void startListenerThreads();
    void stop();

    // Install-time set-up and saving of the settings.
    void install();
    void uninstall();
    bool choosePorts();
    bool writeStartHtml();
    void customizeScript(const char* name);
    void saveSettings();

    static void destroyInstance();
    static PerformanceAgent* getInstance();
    static const char* getVersion();
    static bool isShuttingDown();

    // Authentication is on but no password is stored: nobody can log in.
    bool isLockedOut() const;
    // What a locked-out user can do: names the setting file that switches authentication off.
    static std::string lockoutAdvice();

    void stopReflector();
    void log(const std::string& text);

    std::string getLocalComputer() const;
    std::string getUserName() const;
    void setUserName(const std::string& name);
    std::string getPassword() const;
    void setPassword(const std::string& password);
    std::string getHint() const;
    void setHint(const std::string& hint);
    void setRemoteComputer(const std::string& computer);
    std::string getRemoteComputer() const;
    void setDestination(const std::string& destination);
    std::string getDestination() const;
    std::string getStartTime() const;
    const std::string& getWorkingDir() const { return workingDir; }

    AgentParameters agentParameters;
    bool initialized = false;
    int testLogSize = 0;
    int controlPort = 0;
    std::atomic<bool> sampleInvisible{false};
    int serverTcpPort = 0;
    int streamDestinationUdpPort = 0;
    int reflectorUdpPort = 0;
    ListenerThread* listener = nullptr;
    UdpReflector* reflector = nullptr;
    std::atomic<int> numTestsRun{0};
    std::atomic<int> numTestsInProgress{0};
    std::atomic<int> numHttpRequests{0};
    AgentLog& logStream;
    std::atomic<bool> authenticated{false};

private:
    // Stops and deletes what start made (web server, reflector).
    void destroyServers();
    static void destroyTestLog();

    std::string workingDir;  // the install folder, with a trailing separator
    std::string localComputer;
    std::string startTime;
    GuardedText remoteComputer;
    GuardedText destination;
    GuardedText userName;
    GuardedText password;
    GuardedText hint;
};

// What became of the agent's start.
struct StartOutcome {
    bool served = false;          // the servers ran until the shutdown
    std::string reason;           // else why they could not, as the logs say it
    unsigned long errorCode = 0;  // the socket error behind that, if one was
};

// The agent's life cycle, driven by the service host.
int velmoInitialize();
// Returns when the agent has shut down, or at once when its start failed;
// serving as for PerformanceAgent::start, called for every start that did
// not fail.
StartOutcome velmoStart(const char* workingDir, const std::function<void()>& serving = nullptr);
void velmoInstall(const char* workingDir);
void velmoUninstall(const char* workingDir);
void velmoCleanup();
// The host's wait for the thread that runs the agent (at most timeoutMs; true
// once it has ended), installed when the host starts that thread. The clean-up
// at exit waits for it before it deletes the agent.
void setAgentThreadWait(bool (*wait)(int timeoutMs));
