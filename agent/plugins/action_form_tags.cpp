// The plug-in's tags for its pages, and the values of one run for its
// command line, explanation and bookmark title.
#include <iterator>
#include <set>

#include "agent/plugins/action_form.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "agent/core/page_fill.h"
#include "agent/web/parameters.h"

// Where a tag's value comes from decides how it may be put into a text.
struct ActionForm::Tag {
    enum Origin {
        Agent,    // computed by the agent: a literal value
        Conf,     // written by the plug-in's author: command-line syntax too
        Request,  // made from a request's values: escaped in pages, literal in a command line
    };
    std::string name;
    std::string value;
    Origin origin;
};

const char* const ActionForm::kRunParameters[5] = {"localComputer", "localControlPort", "query", "testID",
                                                   "refreshUrl"};

// In this order; an earlier tag wins over a later one of the same name.
std::vector<ActionForm::Tag> ActionForm::formTags() const {
    HttpServer* server = HttpServer::getInstance();
    const char* const flag[] = {"false", "true"};
    std::vector<Tag> tags = {
        {"$localComputer", server ? server->getHostName() : "", Tag::Agent},
        {"$runPage", getRunPage(), Tag::Agent},
        {"$rootDir", rootDir, Tag::Agent},
        {"$localRole", localRole, Tag::Conf},
        {"$remoteRole", remoteRole, Tag::Conf},
        {"$title", title, Tag::Conf},
        {"$explanation", explanation, Tag::Conf},
        {"$menuPrompt", menu, Tag::Conf},
        {"$menuHelp", menuHelp, Tag::Conf},
        {"$menuOrder", std::to_string(menuOrder), Tag::Agent},
        {"$timeLimit", std::to_string(timeLimit), Tag::Agent},
        {"$refreshInterval", std::to_string(refreshInterval), Tag::Agent},
        {"$reportInterval", std::to_string(reportInterval), Tag::Agent},
        {"$stdoutHtml", flag[stdoutHtml], Tag::Agent},
        {"$stderrHtml", flag[stderrHtml], Tag::Agent},
        {"$actualCommandLine", getActualCommandLine(), Tag::Request},
    };
    for (const std::string& property : properties.getNames()) {
        if (property.find('.') == std::string::npos) {
            tags.push_back({"$" + property, properties.getProperty(property), Tag::Conf});
        }
    }
    return tags;
}

void ActionForm::substituteFormTags(PageFill& fill) const {
    for (const Tag& tag : formTags()) {
        fill.set(tag.name, tag.origin == Tag::Request ? htmlEscape(tag.value) : tag.value);
    }
}

RunTextFill ActionForm::runFill(const Parameters& params, RunText use) const {
    auto requestValue = [use](const std::string& value) { return use == RunText::Html ? htmlEscape(value) : value; };
    RunTextFill fill;
    for (const char* name : kRunParameters) fill.setParameter(name, requestValue(params.getParameter(name)));
    for (const Tag& tag : formTags()) {
        const bool fromRequest = tag.origin == Tag::Request;
        fill.set(tag.name, fromRequest ? requestValue(tag.value) : tag.value, tag.origin != Tag::Conf, fromRequest);
    }
    // Only the form's own fields: any other name a request sends is no placeholder.
    for (const FormField& field : fields) {
        if (params.hasParameter(field.getName())) {
            fill.setParameter(field.getName(), requestValue(params.getParameter(field.getName())));
        }
    }
    return fill;
}

std::vector<std::string> ActionForm::pageParameterNames() const {
    std::vector<std::string> names(std::begin(kRunParameters), std::end(kRunParameters));
    for (const FormField& field : fields) names.push_back(field.getName());
    return names;
}

Parameters ActionForm::keptParameters(const Parameters& params) const {
    std::vector<std::string> names = pageParameterNames();
    names.insert(names.end(), {"timeLimit", "refreshInterval", "reportInterval", "refresh"});
    Parameters kept;
    for (const std::string& name : names) {
        if (params.hasParameter(name)) kept.setParameter(name, params.getParameter(name));
    }
    return kept;
}

namespace {

// What of a value the command line refuses, or nullptr.
const char* refusedCharacter(const std::string& value) {
    for (char c : value) {
        if (c == '"') return "a double quotation mark";
        if (c == '%') return "a percent sign";
        if (static_cast<unsigned char>(c) < 32) return "a control character such as a line end";
    }
    return nullptr;
}

}  // namespace

std::string ActionForm::refusedCommandLineValues(const Parameters& params) const {
    std::string messages;
    std::set<std::string> named;
    for (const TextPiece& piece : runFill(params, RunText::CommandLine).expand(commandLine)) {
        const char* refused = piece.parameter.empty() ? nullptr : refusedCharacter(piece.text);
        if (!refused || !named.insert(piece.parameter).second) continue;
        if (!messages.empty()) messages += "<br>";
        messages += "The value for the " + piece.parameter + " field holds " + refused +
                    ", which the command line refuses.\n";
    }
    return messages;
}

bool ActionForm::commandArguments(const Parameters& params, std::vector<std::string>& arguments) const {
    bool programFromRequest = false;
    arguments = splitCommandLine(runFill(params, RunText::CommandLine).expand(commandLine), &programFromRequest);
    return !programFromRequest;
}
