#pragma once
// A temporary plug-ins tree for the plug-in tests: files written by relative
// path, the whole tree removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class PluginFolder {
public:
    PluginFolder() {
        char pattern[] = "/tmp/velmo_plugins_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        root_ = std::string(made) + "/";
    }
    ~PluginFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    // The folder, with a trailing "/".
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + relative; }
    std::string write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << bytes;
        return path(relative);
    }

    // A plug-in folder with both pages and a ".conf" file of extra lines
    // followed by the required properties (the first value of a name wins).
    std::string writePlugin(const std::string& folder, const std::string& name, const std::string& extra = "") const {
        write(folder + "/in.htm", "<form action=\"$runPage\">$messages</form>");
        write(folder + "/out.htm", "<pre>$stdout</pre>");
        return write(folder + "/" + name + ".conf", extra + requiredProperties());
    }

    static std::string requiredProperties() {
        return "menu=Menu text\nmenuHelp=Menu help\nmenuOrder=10\ninputPage=in.htm\noutputPage=out.htm\n"
               "title=The title\nexplanation=The explanation\nbookmarkTitle=The bookmark\ncommandLine=prog\n";
    }

private:
    std::string root_;
};
