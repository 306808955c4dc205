#pragma once
// Machine-wide state (registry hive, service database, password key) lives
// under one private folder: $VELMOAGENT_ROOT, else /var/lib/velmoagent for
// root and $HOME/.local/state/velmoagent for other users.
#include <string>

std::string stateRoot();

// Creates the folder and its missing parents with mode 0700.
bool makePrivateDirs(const std::string& path);
