#pragma once
// The agent's servers for other agents' tests: the bandwidth listener and
// the packet reflector, started with the agent and woken when it stops.
class PerformanceAgent;

// Starts both on the agent's configured ports, keeps the ports actually
// bound and logs them. Throws PortUnavailable when a port cannot be bound.
void startNetworkTestServers(PerformanceAgent& agent);
// Wakes the reflector's writer, so it sees the shutdown.
void wakeNetworkTestServers(PerformanceAgent& agent);
// Deletes the reflector (its threads keep what they share until they end).
void deleteNetworkTestServers(PerformanceAgent& agent);
