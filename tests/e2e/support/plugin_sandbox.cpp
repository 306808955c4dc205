/*
 * Writes plug-in folders into a sandbox's web root, starts an agent on it and runs the plug-ins
 * over HTTP. Plug-ins are added with addPlugin, start launches the agent, and the requests go to
 * the sandbox's control port. A run begins with a redirect that carries the test's id; the XML
 * results are then polled until they report the end, and only after that is the HTML page fetched.
 */
#include "support/plugin_sandbox.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "shared/wait_until.h"

std::string urlEncode(const std::string& text) {
    std::string encoded;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 could otherwise be. "a b" becomes "a%20b".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

std::string between(const std::string& text, const std::string& begin, const std::string& end) {
    size_t from = text.find(begin);
    // "(missing)" tells an absent marker from two markers with nothing between them, which give
    // "".
    if (from == std::string::npos) return "(missing)";
    from += begin.size();
    size_t to = text.find(end, from);
    return to == std::string::npos ? "(missing)" : text.substr(from, to - from);
}

void PluginSandbox::addPlugin(const std::string& name, const std::string& lines,
                              const std::map<std::string, std::string>& files) {
    const std::string folder = "htdocs/plugins/" + name + "/";
    sandbox.writeFile(folder + "input.htm", "<<MSG>>$messages<</MSG>>");
    sandbox.writeFile(folder + "output.htm", kOutputPage);
    for (const auto& file : files) sandbox.writeFile(folder + file.first, file.second);
    // The line break before menu= ends the caller's last line, so lines needs none of its own.
    sandbox.writeFile(folder + name + ".conf",
                      lines + "\nmenu=" + name +
                          " menu\nmenuHelp=help\nmenuOrder=10\ninputPage=input.htm\n"
                          "outputPage=output.htm\ntitle=" +
                          name +
                          " title\nexplanation=explained\n"
                          "bookmarkTitle=bookmark\nstdoutHtml=yes\nstderrHtml=yes\ntimeLimit=20\n");
}

std::unique_ptr<RunningProcess>& PluginSandbox::start() {
    // The new agent is started before the assignment releases the one held until then.
    agent = sandbox.startAgent();
    return agent;
}

HttpReply PluginSandbox::get(const std::string& path, int timeoutMs) {
    return httpGet(sandbox.ports.control, path, {}, timeoutMs);
}

int PluginSandbox::startRun(const std::string& name, const std::string& query) {
    HttpReply reply = get("/run_" + name + "?" + query, 30000);
    if (reply.status != 302) return -1;
    const std::string location = reply.header("Location");
    size_t at = location.find("id=");
    // Skips the three characters of "id=": a location ending in "id=7&format=html" gives 7.
    return at == std::string::npos ? -1 : atoi(location.c_str() + at + 3);
}

std::string PluginSandbox::waitForEnd(int id, int timeoutMs) {
    const std::string idText = std::to_string(id);
    // The marker is searched for in the raw body, so a failed or empty reply just counts as not
    // done and is asked again.
    const bool done = waitUntil(
        [&] { return get("/results?id=" + idText + "&format=xml").body.find("<done>1</done>") != std::string::npos; },
        timeoutMs, 50);
    return done ? get("/results?id=" + idText).body : "";
}

std::string PluginSandbox::runToEnd(const std::string& name, const std::string& query) {
    const int id = startRun(name, query);
    // Covers both -1, when no redirect or id came, and 0, which atoi gives when no number follows
    // "id=".
    return id > 0 ? waitForEnd(id) : "";
}
