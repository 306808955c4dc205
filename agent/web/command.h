#pragma once
// Base class of the URL commands: the pages, forms and actions run by name.
#include <string>

class Buffer;
class HttpConnection;
class Parameters;

class Command {
public:
    Command() : name("default") {}
    explicit Command(const std::string& name) : name(name) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Writes the page or text into out; may set the request's redirect and
    // xml flags and its extra header line.
    virtual int execute(HttpConnection& request, Parameters& params, Buffer& out) = 0;

    const std::string& getName() const { return name; }
    bool sendsHeaders() const { return sendHeaders; }
    // Starts, changes or cancels something: a page of another site may not
    // make a browser send it (the web server answers 403).
    bool changesState() const { return startsOrChanges; }

    // Answers a browser that has just started a test: 302 to its results page.
    void redirectToResults(HttpConnection& request, int testId, Buffer& out);
    // Answers a program that asked for XML: the results address, one line.
    void writeXmlResultsUrl(int testId, Buffer& out);

protected:
    std::string name;
    bool sendHeaders = true;
    bool startsOrChanges = false;
};

// Loads web root + "/" + page into out (a built-in page wins). When it cannot
// be loaded, out holds "Internal error, file not found: " and the path.
bool loadPage(const std::string& page, Buffer& out);
// The web root's path of a page.
std::string pagePath(const std::string& page);
// Loads the redirect page that sends the browser on to url.
void loadRedirectPage(const std::string& url, Buffer& out);
