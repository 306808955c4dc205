/*
 * Serves the form pages of the network tests through one shared execute, which loads a page,
 * collects values for its placeholders and puts them in. The subclasses differ only in the command
 * name, page, defaults and marks they pass to the constructor. Without messages the form is new
 * and gets the defaults; with messages it is being shown again and gets back what was entered. The
 * first value set for a name stays, so the order of the fill calls decides which source wins.
 */
#include "agent/tests/test_form_pages.h"

#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "agent/core/page_fill.h"
#include "agent/web/parameters.h"

TestFormPageCommand::TestFormPageCommand(const char* commandName, const char* pageName,
                                         std::vector<Placeholder> defaultValues, std::vector<Placeholder> markWords)
    : Command(commandName), page(pageName), defaults(std::move(defaultValues)), marks(std::move(markWords)) {}

int TestFormPageCommand::execute(HttpConnection&, Parameters& params, Buffer& out) {
    if (!loadPage(page, out)) return 0;
    // The page's own placeholders go in first: the first value set stays, so
    // no value sent back by the form can take their place.
    PageFill fill;
    // Escaped because the name lands in HTML, where a character such as & or < would otherwise be
    // read as markup.
    fill.set("$localComputer", htmlEscape(HttpServer::getInstance()->getHostName()));
    // The remote computer of the last test started, also when the form comes back.
    fill.set("$remoteComputer", htmlEscape(PerformanceAgent::getInstance()->getRemoteComputer()));
    const std::string messages = params.getParameter("messages");
    if (messages.empty()) {
        fill.set("$messages", "");
        for (const Placeholder& entry : defaults) fill.set(entry.name, entry.value);
    } else {
        fill.set("$messages", messages);  // HTML made by the run command
        // A mark is either its one expected word or empty. Setting it here, before
        // fillDollarValues, means other text sent under a mark's name cannot reach the page.
        for (const Placeholder& mark : marks) {
            fill.set(mark.name, params.getParameter(mark.name) == mark.value ? mark.value : "");
        }
        // Comes last, so it only supplies names not settled above, such as the numbers the user
        // typed.
        params.fillDollarValues(fill);
    }
    fill.applyTo(out);
    return 0;
}

// Each mark name also stands among the defaults, mostly as an empty text, so a new form has a
// value for every mark and one unit selected.
BandwidthPageCommand::BandwidthPageCommand()
    : TestFormPageCommand("bandwidthpage", "bandwidth.htm",
                          {{"$testSize", "1"},
                           {"$bytesselected", ""},
                           {"$kbitsselected", ""},
                           {"$kbytesselected", ""},
                           {"$mbitsselected", ""},
                           {"$mbytesselected", "SELECTED"},
                           {"$timeLimit", "60"},
                           {"$reportInterval", "1"},
                           {"$refreshInterval", "10"}},
                          {{"$bytesselected", "SELECTED"},
                           {"$kbitsselected", "SELECTED"},
                           {"$kbytesselected", "SELECTED"},
                           {"$mbitsselected", "SELECTED"},
                           {"$mbytesselected", "SELECTED"}}) {}

// This form has no choices to mark, hence the empty list; its numbers come back through
// fillDollarValues.
ResponsePageCommand::ResponsePageCommand()
    : TestFormPageCommand("responsepage", "responseTime.htm",
                          {{"$testSize", "100"},
                           {"$pause", "200"},
                           {"$repeatCount", "10"},
                           {"$timeLimit", "15"},
                           {"$refreshInterval", "5"}},
                          {}) {}

// The size and rate fill the custom fields although voip is checked; they count only once custom
// is chosen. They would then mean 1 * 125000 bytes per second in packets of 1000 bytes, one every
// 8 ms.
StreamingPageCommand::StreamingPageCommand()
    : TestFormPageCommand("streamingpage", "streaming.htm",
                          {{"$voipchecked", "CHECKED"},
                           {"$videochecked", ""},
                           {"$customchecked", ""},
                           {"$packetSize", "1000"},
                           {"$flowRate", "1"},
                           {"$kbitsselected", ""},
                           {"$kbytesselected", ""},
                           {"$mbitsselected", "SELECTED"},
                           {"$mbytesselected", ""},
                           {"$timeLimit", "30"},
                           {"$reportInterval", "1"},
                           {"$refreshInterval", "10"}},
                          {{"$voipchecked", "CHECKED"},
                           {"$videochecked", "CHECKED"},
                           {"$customchecked", "CHECKED"},
                           {"$kbitsselected", "SELECTED"},
                           {"$kbytesselected", "SELECTED"},
                           {"$mbitsselected", "SELECTED"},
                           {"$mbytesselected", "SELECTED"}}) {}
