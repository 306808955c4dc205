#pragma once
// Points the state root (registry hive, password key) at a fresh temporary
// folder for one test, and puts everything back afterwards.
#include <stdlib.h>

#include <string>

#include "platform/files.h"
#include "platform/state_root.h"

class PrivateStateRoot {
public:
    PrivateStateRoot() {
        const char* old = getenv("VELMOAGENT_ROOT");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        char pattern[] = "/tmp/velmo_unit_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();  // never fall back to the machine's real state
        folder_ = made;
        setenv("VELMOAGENT_ROOT", folder_.c_str(), 1);
    }
    ~PrivateStateRoot() {
        removeTree(folder_);
        if (hadOld_) {
            setenv("VELMOAGENT_ROOT", old_.c_str(), 1);
        } else {
            unsetenv("VELMOAGENT_ROOT");
        }
    }
    PrivateStateRoot(const PrivateStateRoot&) = delete;
    PrivateStateRoot& operator=(const PrivateStateRoot&) = delete;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string old_;
    bool hadOld_ = false;
};
