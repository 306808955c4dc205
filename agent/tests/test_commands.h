#pragma once
// The URL commands of the network tests: their form pages and run commands.
class HttpServer;

void registerTestCommands(HttpServer& server);
