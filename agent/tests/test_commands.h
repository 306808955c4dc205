#pragma once
// The URL commands of the network tests: their form pages, run commands and
// the step from the test-choice page to the chosen form.
class HttpServer;

void registerTestCommands(HttpServer& server);
