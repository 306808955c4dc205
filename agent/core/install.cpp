// Install-time set-up: ports, start pages, settings, installer scripts.
#include "agent/core/performance_agent.h"

void PerformanceAgent::install() {
    initialize();
    agentParameters.writeRegistry();
}

void PerformanceAgent::uninstall() {
    initialize();
    agentParameters.deleteRegistryKey();
}

bool PerformanceAgent::choosePorts() { return true; }

bool PerformanceAgent::writeStartHtml() { return true; }

void PerformanceAgent::customizeScript(const char*) {}

void PerformanceAgent::saveSettings() {}
