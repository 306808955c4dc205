// The plug-in's input page and what the run command asks of a submitted form.
#include "netlib/debug_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/environment.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/core/page_fill.h"
#include "agent/web/parameters.h"
#include "platform/threads.h"

// True means the challenge has been sent and the caller must stop at once. That happens just when
// the agent exists with authentication on, the form's password member is set and the request's
// authorization does not pass.
bool ActionForm::deniesAccess(HttpConnection& request) const {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    if (!agent || !agent->authenticated || !password || request.checkAuthorization()) return false;
    request.sendAuthChallenge();
    return true;
}

// Loads the input page into the reply, collects the tag values and replaces them in one go at the
// end. The runner's showFormAgain() comes through here too, with refused input and its messages.
int ActionForm::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    try {
        if (deniesAccess(request)) return 0;
        const std::string path = confDirectory + inputPage;
        if (!out.loadFile(path)) {
            out.append("Unexpected configuration error, file not found: " + path);
            return 0;
        }
        PageFill fill;
        if (PerformanceAgent* agent = PerformanceAgent::getInstance()) {
            fill.set("$localComputer", agent->getLocalComputer());
            // Remembered for the next forms, forgotten when the request lacks them.
            agent->setRemoteComputer(params.getParameter("remoteComputer"));
            agent->setDestination(params.getParameter("destination"));
        }
        // Only the run command's own forward carries messages.
        const std::string messages = params.getParameter("messages");
        fill.set("$messages", messages);
        substituteFormTags(fill);
        // Without messages this is a first showing and takes the defaults; with them the user gets
        // back what was entered.
        if (messages.empty()) {
            substituteDefaults(fill);
            substituteDefaultChecks(fill);
        } else {
            substituteValues(params, fill);
        }
        fill.applyTo(out);
    } catch (...) {
        // A forced stop of the thread has to travel on; other exceptions end here, and the reply
        // keeps what it holds so far.
        rethrowIfForcedStop();
        debugLog("Unexpected exception in ActionForm::execute()\n");
    }
    return 0;
}

void ActionForm::substituteDefaults(PageFill& fill) const {
    for (const FormField& field : fields) fill.set("$" + field.getName(), field.getDefaultValue());
}

void ActionForm::substituteDefaultChecks(PageFill& fill) const {
    for (const FormField& field : fields) {
        if (field.getKind() == FormField::Checkbox) {
            fill.set("$checked_" + field.getName(), field.isChecked() ? "checked" : "");
        }
    }
}

void ActionForm::substituteValues(const Parameters& params, PageFill& fill) const {
    for (const FormField& field : fields) {
        const std::string& fieldName = field.getName();
        const bool carried = params.hasParameter(fieldName);
        if (field.getKind() == FormField::Checkbox) {
            // A browser sends a checked box with whatever value, and says nothing of an unchecked one.
            fill.set("$checked_" + fieldName, carried ? "checked" : "");
            // The box's value is not its state: it stays the default one, whether the box is
            // checked or not.
            fill.set("$" + fieldName, field.getDefaultValue());
        } else {
            // Request text is escaped before it enters the page; the default goes in as it stands.
            fill.set("$" + fieldName, carried ? htmlEscape(params.getParameter(fieldName)) : field.getDefaultValue());
        }
    }
}

std::string ActionForm::validate(const Parameters& params) const {
    std::string messages;
    for (const FormField& field : fields) {
        const bool carried = params.hasParameter(field.getName());
        // A missing field is skipped unless it is a required text field, so an unchecked box or an
        // absent optional text gives no message.
        if (!carried && !(field.isRequired() && field.getKind() == FormField::Text)) continue;
        const std::string message = field.validate(params.getParameter(field.getName()));
        if (message.empty()) continue;
        if (!messages.empty()) messages += "<br>";
        messages += message;
    }
    return messages;
}

// runFill() sets a field's placeholder only when the parameters hold the field, so an unchecked
// box needs an empty value here to be replaced at all. The runner calls this after validate(),
// which skips a missing box.
void ActionForm::addEmptyCheckboxValues(Parameters& params) const {
    for (const FormField& field : fields) {
        if (field.getKind() == FormField::Checkbox && !params.hasParameter(field.getName())) {
            params.setParameter(field.getName(), "");
        }
    }
}

// The runner calls this before the values are checked; when they are refused, the environment is
// dropped and no child sees it.
void ActionForm::setFieldEnvironment(const Parameters& params, Environment& environment) const {
    for (const FormField& field : fields) {
        if (!field.getEnvironmentVariable().empty()) {
            environment.set(field.getEnvironmentVariable(), params.getParameter(field.getName()));
        }
    }
}

// Takes a pointer to one of FormField's yes/no methods and returns the first field in list order
// for which it holds. The result points into the form's own list, so it must not be kept past a
// change to that list.
const FormField* ActionForm::firstField(bool (FormField::*flag)() const) const {
    for (const FormField& field : fields) {
        if ((field.*flag)()) return &field;
    }
    return nullptr;
}

// A form without a destination field gives an empty text.
std::string ActionForm::getDestination(const Parameters& params) const {
    const FormField* field = firstField(&FormField::isDestination);
    return field ? params.getParameter(field->getName()) : "";
}

std::string ActionForm::getRemoteComputer(const Parameters& params) const {
    const FormField* field = firstField(&FormField::isVelmoComputer);
    return field ? params.getParameter(field->getName()) : "";
}
