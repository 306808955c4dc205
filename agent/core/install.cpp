// Install-time set-up: ports, start pages, settings, installer scripts; and
// saving the settings after the settings page.
#include <stdio.h>

#include <mutex>
#include <string>

#include "agent/core/candidate_ports.h"
#include "agent/core/page_fill.h"
#include "agent/core/performance_agent.h"
#include "netlib/agent_log.h"
#include "netlib/debug_log.h"
#include "netlib/socket.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"

namespace {

const char* const kInstallerScripts[] = {"FirewallExceptionAdd.sh", "FirewallExceptionAddInstaller.sh",
                                         "FirewallExceptionRemove.sh", "UninstallCleanup.sh"};

// Ends with a separator, so callers can append a file name directly.
std::string startPageFolder() { return joinPath(programFolder(), "htdocs") + kPathSeparatorText; }

std::string thisHostName() {
    char name[1001];
    // A failed lookup falls back to a name that works only on this computer.
    return sockGetHostName(name, sizeof name) == 0 ? name : "localhost";
}

std::string portMessage(int port) {
    if (port == kDefaultControlPort) return "Port number 4044 is the default port for Velmo.";
    return "The default port number of 4044 was found to be in use by another program.  "
           "Did you forget to uninstall an older version of Velmo first?  "
           "We picked a new port number of " +
           std::to_string(port) + " for you.  Use this when every you need to use this Velmo computer.";
}

// Reads a template or script. A missing one is reported, and the file it
// would make is left as it is.
bool loadText(const std::string& path, std::string& text, const std::string& target) {
    // False makes the caller skip the save, so a missing template never replaces an existing page
    // with an empty one.
    if (readWholeFile(path, text)) return true;
    agentLog().write("Could not read ", path, "; ", target, " was left as it is.\n");
    return false;
}

// Pages keep the mode they have; scripts stay executable.
void saveText(const std::string& path, const std::string& text) {
    // A failed save is only printed. Callers get no result and carry on with the next file.
    if (!replaceFile(path, text, kPublicFileMode)) printf("File open for file %s failed\n", path.c_str());
}

// The scripts hold the path inside single quotes.
std::string quotedForScript(const std::string& path) {
    std::string out;
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: /opt/o'neil becomes /opt/o'\''neil.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

}  // namespace

void PerformanceAgent::install() {
    initialize();
    // The order matters: choosePorts puts the ports into the settings, the pages show the control
    // port from there, and writeRegistry stores them. If either of the first two steps fails, the
    // registry and the scripts are left alone.
    if (!choosePorts()) return;
    if (!writeStartHtml()) return;
    agentParameters.writeRegistry();
    for (const char* script : kInstallerScripts) customizeScript(script);
}

void PerformanceAgent::uninstall() {
    initialize();
    // Only the registry key goes; start pages and scripts are not touched here.
    agentParameters.deleteRegistryKey();
}

bool PerformanceAgent::choosePorts() {
    TimeoutSocket tcp(false, 1000, -1);
    TimeoutSocket udp(true, 1000, -1);
    // A base is taken only when its whole block of four is free. Base 4044 needs TCP 4044 and 4045
    // and UDP 4046 and 4047; if 4047 is busy, the search moves on to the next base in the list, up
    // to the closing 0.
    for (const int* base = candidatePorts; *base != 0; ++base) {
        int b = *base;
        try {
            if (!tcp.isPortFree("localhost", b) || !tcp.isPortFree("localhost", b + 1) ||
                !udp.isPortFree("localhost", b + 2) || !udp.isPortFree("localhost", b + 3)) {
                continue;
            }
        } catch (...) {
            printf("Unexpected exception while testing port %d.  Trying again.\n", b);
            // A test that throws counts as a busy base, so one odd port cannot end the search.
            continue;
        }
        serverTcpPort = b + 1;
        streamDestinationUdpPort = b + 2;
        reflectorUdpPort = b + 3;
        // The control port goes only into the settings here; start() copies it into its member
        // with the others.
        agentParameters.setInt("controlPort", b);
        agentParameters.setInt("serverTcpPort", b + 1);
        agentParameters.setInt("streamDestinationUdpPort", b + 2);
        agentParameters.setInt("reflectorUdpPort", b + 3);
        return true;
    }
    // No base was free: members and settings keep their earlier ports.
    return false;
}

bool PerformanceAgent::writeStartHtml() {
    try {
        debugLog("writeStartHtml()\n");
        std::string folder = startPageFolder();
        // Read from the settings, not from the controlPort member, because velmoStart writes the
        // pages before start() has filled that member.
        std::string port = std::to_string(agentParameters.getInt("controlPort"));
        std::string host = thisHostName();

        std::string installPage = folder + "velmo_install_url.htm";
        debugLog("Making htmFileName=%s\n", installPage.c_str());
        // The template stays apart from the page, so its placeholders survive and the page can be
        // made afresh at each start, with the host name and port of that moment.
        std::string installTemplate = installPage + ".original";
        debugLog("Original source file is %s", installTemplate.c_str());
        std::string install;
        // A missing template skips only this page. The second page is still tried and the method
        // still returns true; false means that an exception was caught.
        if (loadText(installTemplate, install, installPage)) {
            debugLog("File loaded OK\n");
            std::string message = portMessage(agentParameters.getInt("controlPort"));
            debugLog("Port message is: %s\n", message.c_str());
            PageFill fill;
            fill.set("$hostName", host);
            fill.set("$portNumber", port);
            fill.set("$message", message);
            saveText(installPage, fill.apply(install));
            debugLog("Made new file: %s\n", installPage.c_str());
            logStream.write("Wrote new file ", installPage, " to reflect current host name of ", host,
                            " and control port of ", port, "\n");
        }

        std::string startPage = folder + "velmo.htm";
        std::string startTemplate = startPage + ".original";
        debugLog("Read source file: %s\n", startTemplate.c_str());
        std::string start;
        if (loadText(startTemplate, start, startPage)) {
            PageFill fill;
            // The port is the one value this page gets; any other "$" name in it stays as written.
            fill.set("$portNumber", port);
            saveText(startPage, fill.apply(start));
            debugLog("Wrote new file: %s\n", startPage.c_str());
            logStream.write("Wrote new file ", startPage, " to access Velmo on this computer.\n");
        }
        return true;
    } catch (...) {
        const char* text = "Unexpected exception in writeStartHTM, probably due to missing text files in installer";
        logStream.write(text, "\n");
        debugLog("%s\n", text);
        return false;
    }
}

void PerformanceAgent::customizeScript(const char* name) {
    std::string path = joinPath(programFolder(), name);
    std::string script;
    // Source and target are the same file, unlike with the pages. The first run uses up the
    // marker, so a later run normally finds nothing to fill and writes the script back as it was.
    if (!loadText(path, script, path)) return;
    PageFill fill;
    // The marker has no "$", so it is matched wherever these letters stand, even within a longer
    // word.
    fill.set("VELMOAGENT", quotedForScript(programPath()));
    saveText(path, fill.apply(script));
}

void PerformanceAgent::saveSettings() {
    // The settings page is the only writer after start-up; two submits at once take turns.
    static std::mutex saving;
    // Held until the registry is written, so the map and the registry end up with the values of
    // the same submit.
    std::lock_guard<std::mutex> lock(saving);
    // Copies from the members to the settings, the reverse of start(). A member left out here
    // would not reach the registry, and its change would be lost at the next start.
    agentParameters.setInt("controlPort", controlPort);
    agentParameters.setInt("serverTcpPort", serverTcpPort);
    agentParameters.setInt("streamDestinationUdpPort", streamDestinationUdpPort);
    agentParameters.setInt("reflectorUdpPort", reflectorUdpPort);
    // The two switches use different words, ON/OFF here and yes/no for sampleInvisible; code that
    // reads them back must compare with the matching pair.
    agentParameters.set("authenticated", authenticated ? "ON" : "OFF");
    agentParameters.set("name", getUserName());
    agentParameters.set("password", getPassword());
    agentParameters.set("hint", getHint());
    agentParameters.set("sampleInvisible", sampleInvisible ? "yes" : "no");
    // An agent that was never installed has no key yet: what the user saved
    // must still be there at the next start.
    if (agentParameters.hasRegistryKey()) {
        // updateRegistry gives up when there is no key, which is why the other branch uses
        // writeRegistry, which creates one.
        agentParameters.updateRegistry();
    } else {
        agentParameters.writeRegistry();
    }
}
