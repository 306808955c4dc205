#pragma once
// The one place that knows every folder of the agent: which URL commands the
// web server offers and which servers run beside it. The folders below never
// include a folder above them (cmake/check_layers.cmake fails the build when
// one does), so whatever needs several of them is put together here.
class HttpServer;

// Registers the built-in URL commands of every folder: one line per folder.
void registerAgentCommands(HttpServer& server);

// Hands the agent its servers; main calls it once, before the agent starts.
void assembleAgent();
