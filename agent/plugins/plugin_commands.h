#pragma once
// Hands the plug-in tests to the web server: its catalogue of plug-in forms
// (the server scans the plug-in folders after its commands are registered)
// and what a plug-in adds to its results pages.
class HttpServer;

void registerPluginCommands(HttpServer& server);
