#pragma once
// Glob patterns as used on header values: "?" matches one character, "*" a run
// of characters without "/", "**" any run, and "|" separates alternatives.
bool globMatch(const char* pattern, const char* text);
