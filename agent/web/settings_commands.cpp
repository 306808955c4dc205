#include "agent/web/settings_commands.h"

#include "agent/core/page_fill.h"
#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"

namespace {
// The registry reader takes values of at most 255 characters.
const size_t kMaxSettingLength = 255;

const char* checked(bool on) { return on ? "CHECKED" : ""; }
}  // namespace

SettingsCommand::SettingsCommand() { name = "settings"; }

int SettingsCommand::execute(HttpConnection&, Parameters& params, Buffer& out) {
    if (!loadPage("settings.htm", out)) return 0;
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    // Every mark of the page gets its value here, and only the form's own
    // fields come from what the user entered: no other request value can
    // reach the page.
    PageFill fill;
    // No password ever goes back to a browser.
    fill.set("$password1", "");
    fill.set("$password2", "");
    fill.set("$sampleChecked", checked(agent->sampleInvisible));
    const std::string messages = params.getParameter("messages");
    fill.set("$messages", messages);
    if (!messages.empty()) {
        // Shown again with what the user entered (the run command's copies).
        fill.set("$basicAuthenticationChecked", checked(params.getParameter("$useBasicAuthentication") == "ON"));
        fill.set("$userName", htmlEscape(params.getParameter("$userName")));
        fill.set("$hint", htmlEscape(params.getParameter("$hint")));
    } else {
        fill.set("$basicAuthenticationChecked", checked(agent->authenticated));
        fill.set("$userName", htmlEscape(agent->getUserName()));
        fill.set("$hint", htmlEscape(agent->getHint()));
    }
    fill.applyTo(out);
    return 0;
}

RunSettingsCommand::RunSettingsCommand() {
    name = "runsettingscommand";
    startsOrChanges = true;
}

int RunSettingsCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    std::string invisible = params.getParameter("invisible");
    std::string useBasicAuthentication = params.getParameter("useBasicAuthentication");
    std::string userName = params.getParameter("userName");
    std::string password1 = params.getParameter("password1");
    std::string password2 = params.getParameter("password2");
    std::string hint = params.getParameter("hint");

    std::string message;
    if (userName.empty()) message += "<p>The name cannot be blank.</p>";
    if (password1 != password2) message += "<p>The password fields must be identical.</p>";
    // Nobody could log in with these once stored: a colon ends the name in the
    // credentials, and a longer value is not read back at the next start.
    if (userName.find(':') != std::string::npos) message += "<p>The name cannot hold a colon.</p>";
    if (userName.size() > kMaxSettingLength || password1.size() > kMaxSettingLength ||
        hint.size() > kMaxSettingLength) {
        message += "<p>The name, password and hint can have at most 255 characters each.</p>";
    }
    // Switched on without any password, nobody could log in again.
    if (useBasicAuthentication == "ON" && password1.empty() && agent->getPassword().empty()) {
        message += "<p>Authentication needs a password: enter one in both password fields.</p>";
    }
    if (!message.empty()) {
        // Only the form's own fields go back into the page.
        for (const char* field : {"userName", "hint", "useBasicAuthentication"}) {
            params.setParameter(std::string("$") + field, params.getParameter(field));
        }
        params.setParameter("messages", "<font size=\"4\" color=\"#FF0000\">" + message + "</font>");
        return HttpServer::getInstance()->runCommand("settings", request, params, out);
    }

    agent->authenticated = useBasicAuthentication == "ON";
    agent->setUserName(userName);
    if (!password1.empty()) agent->setPassword(password1);
    agent->setHint(hint);
    agent->sampleInvisible = invisible == "ON";
    agent->saveSettings();
    showRedirect(request, out);
    return 0;
}

void RunSettingsCommand::showRedirect(HttpConnection& request, Buffer& out) {
    loadRedirectPage(request.getLocalUrl() + "/settings", out);
}

void registerSettingsCommands(HttpServer& server) {
    server.addCommand(new RunSettingsCommand);
    server.addCommand(new SettingsCommand);
}
