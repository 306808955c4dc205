// The test form pages in-process, with a remembered remote computer that no
// run command would accept but a plug-in form may leave behind.
#include "agent/tests/test_form_pages.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "agent_in_folder.h"

namespace {

// Gives the tests one call that runs a page and returns its text. The agent whose remembered
// remote computer the pages show comes from the base fixture.
class FormPages : public AgentInFolder {
protected:
    // Runs the page with no socket behind it: the connection has descriptor -1 and a zeroed peer
    // address, and the page's text is collected in a buffer. The return value is checked with
    // EXPECT, so a page that fails still hands back what it wrote for the later checks.
    std::string show(Command& page, const std::string& query) {
        HttpConnection connection(-1, sockaddr_in{});
        Parameters params(query);
        Buffer out;
        EXPECT_EQ(page.execute(connection, params, out), 0);
        return out.toString();
    }
};

TEST_F(FormPages, RememberedRemoteComputerIsEscapedOnBothPaths) {
    // The quote and angle bracket would close the value attribute and its tag if written raw, and
    // the rest would become a live script element.
    agent->setRemoteComputer("lab7\"><script>x</script>");
    const std::string field = "name=\"remoteComputer\" size=\"20\" value=\"lab7&quot;&gt;&lt;script&gt;x&lt;/script&gt;\"";
    BandwidthPageCommand bandwidth;
    ResponsePageCommand response;
    StreamingPageCommand streaming;
    for (Command* page : {static_cast<Command*>(&bandwidth), static_cast<Command*>(&response),
                          static_cast<Command*>(&streaming)}) {
        // The empty query is a first showing; the other, where %24 decodes to $, is a form shown
        // again with a message and its own remoteComputer. Both must show the remembered computer,
        // so "typed" may not appear.
        for (const char* query : {"", "messages=shown&%24remoteComputer=typed"}) {
            std::string body = show(*page, query);
            EXPECT_NE(body.find(field), std::string::npos) << page->getName() << " " << query;
            EXPECT_EQ(body.find("<script>x"), std::string::npos);
            EXPECT_EQ(body.find("typed"), std::string::npos);
        }
    }
}

TEST_F(FormPages, ShownAgainMarksTakeOnlyTheirOwnWord) {
    BandwidthPageCommand bandwidth;
    // Of the three marks only the first is the word its list takes. The second decodes to a quote
    // followed by an onfocus attribute, and the third is the mark of another kind of control.
    std::string body = show(bandwidth,
                            "messages=m&%24kbitsselected=SELECTED&%24mbytesselected=%22+onfocus%3D%22x"
                            "&%24bytesselected=CHECKED&%24testSize=%3Cb%3E");
    EXPECT_NE(body.find("<option SELECTED>K Bits</option>"), std::string::npos);
    EXPECT_NE(body.find("<option >M Bytes</option>"), std::string::npos);
    // A refused mark becomes empty text, which leaves the space before the bracket.
    EXPECT_NE(body.find("<option >Bytes</option>"), std::string::npos);
    EXPECT_EQ(body.find("onfocus"), std::string::npos);
    // Free text is kept but escaped: %3Cb%3E decodes to <b> and is written as &lt;b&gt;.
    EXPECT_NE(body.find("value=\"&lt;b&gt;\""), std::string::npos);
    // A field the request lacked keeps its placeholder.
    EXPECT_NE(body.find("value=\"$timeLimit\""), std::string::npos);
}

}  // namespace
