/*
 * Answers one HTTP request whose fields have already been filled in, sending at most one reply.
 * serve checks the password, then tries the requested name as a command, as a built-in file and as
 * a web-root file, in that order. Whichever branch answers builds its text in the shared reply
 * buffer and ends in sendReply, which sends it and gives up the socket. writeHeaders empties that
 * buffer first, so the head has to be written before the body. The name is held twice: file is the
 * key for lookups and the content type, filename is what gets opened on disk.
 */
#include "agent/web/http_connection.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "agent/core/performance_agent.h"
#include "agent/web/builtin_files.h"
#include "agent/web/command.h"
#include "agent/web/content_types.h"
#include "agent/web/glob_match.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "netlib/agent_log.h"
#include "netlib/timestamp.h"
#include "platform/deadline.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

const char* const kServerSoftware = "Velmo Agent/2.0 20-March-2004";
// The address shown as a link on every error page.
const char* const kErrorPageAddress = "http://localhost/";
// One minute: delay=90000 waits 60000 ms, so a request cannot hold its thread longer than that
// through this parameter.
const long long kMaxDelayMs = 60000;

// sendError puts this six times into an HTML comment, because Internet Explorer replaces short
// error pages with its own.
const char* const kMsiePadding = "Padding so that MSIE deigns to show this error instead of its own canned one.\n";

// Files of the web root that hold settings, scripts or the debug log.
bool isPrivateFile(const std::string& file) {
    // Only the last part of the path counts, so the rule is the same in every folder. The size
    // test in endsWith keeps the pointer from starting before the text when the name is shorter
    // than the suffix.
    std::string base = baseName(file);
    auto endsWith = [&base](const char* suffix) {
        size_t n = strlen(suffix);
        return base.size() >= n && strcasecmp(base.c_str() + base.size() - n, suffix) == 0;
    };
    return base == "log.txt" || endsWith(".conf") || endsWith(".original") || endsWith(".sh");
}

// The command's delay, clamped and cut short by a shutdown.
void delayReply(const Parameters& params) {
    std::string text = params.getParameter("delay");
    // Text that does not begin with a number gives 0 and returns at once; a number too large for
    // the type becomes the largest value and is then clamped.
    long long ms = strtoll(text.c_str(), nullptr, 10);
    if (ms <= 0) return;
    if (ms > kMaxDelayMs) ms = kMaxDelayMs;
    const Deadline deadline(ms);
    // Sleeping in steps instead of once lets the loop notice a shutdown between two sleeps.
    while (!deadline.passed() && !PerformanceAgent::isShuttingDown()) {
        Sleep(static_cast<unsigned long>(deadline.remainingMs(100)));
    }
}

}  // namespace

// Only stores the handle. Until sendReply has run, closing the socket stays the job of
// HttpRequest, whose destructor does it.
HttpConnection::HttpConnection(SOCKET s, const sockaddr_in& peerAddress) : socket(s), peer(peerAddress) {}

std::string HttpConnection::getLocalUrl() const {
    sockaddr_in local{};
    const std::string address = sockGetSockName(socket, &local) == 0 ? sockAddressText(local.sin_addr) : "127.0.0.1";
    return "http://" + address + ":" + std::to_string(HttpServer::getInstance()->getPort());
}

// Starts the reply afresh, so anything appended earlier is lost. A null extra or contentType, a
// length of 0 or less and a modified of -1 each leave their line out. extra is a complete header
// line without its line end.
void HttpConnection::writeHeaders(int status, const char* title, const char* extra, const char* contentType,
                                  long long length, long long modified) {
    reply.clear();
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + title + "\r\n";
    head += std::string("Server: ") + kServerSoftware + "\r\n";
    head += "Date: " + currentGmtText() + "\r\n";
    if (extra) head += std::string(extra) + "\r\n";
    if (contentType) head += std::string("Content-Type: ") + contentType + "\r\n";
    if (length > 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (modified != -1) head += "Last-Modified: " + httpTimeText(modified) + "\r\n";
    head += "Connection: close\r\n\r\n";
    reply.append(head);
}

void HttpConnection::sendError(int status, const char* title, const char* extra, const std::string& text) {
    // Length 0 omits Content-Length; the client then reads until the connection closes.
    writeHeaders(status, title, extra, "text/html", 0, -1);
    std::string heading = std::to_string(status) + " " + title;
    // The text can contain parts of the request, such as the file name in sendNotFound, so it is
    // escaped before it enters the page.
    std::string page = "<HTML><HEAD><TITLE>" + heading + "</TITLE></HEAD>\n<BODY BGCOLOR=\"#cc9999\"><H4>" + heading +
                       "</H4>\n<P>" + currentGmtText() + "</P>\n<P>" + htmlEscape(text) + "</P>\n";
    if (hasUserAgent && globMatch("**MSIE**", userAgent.c_str())) {
        page += "<!--\n";
        for (int i = 0; i < 6; ++i) page += kMsiePadding;
        page += "-->\n";
    }
    page += std::string("<HR>\n<ADDRESS><A HREF=\"") + kErrorPageAddress + "\">" + kServerSoftware +
            "</A></ADDRESS>\n</BODY></HTML>\n\n\n";
    reply.append(page);
    sendReply();
}

void HttpConnection::sendAuthChallenge() {
    reply.clear();
    reply.append("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmo\"\r\n");
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    if (agent && agent->isLockedOut()) {
        // The challenge alone would leave the user guessing at a password that does not exist.
        const std::string page = "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD>\n<BODY><H4>No password is set"
                                 "</H4>\n<P>" + htmlEscape(PerformanceAgent::lockoutAdvice()) +
                                 "</P>\n</BODY></HTML>\n";
        // The length counts the page alone, so the page must be complete before this line is
        // built.
        reply.append("Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n");
        reply.append(page);
    } else {
        reply.append("\r\n");
    }
    sendReply();
}

void HttpConnection::sendNotModified() {
    reply.clear();
    reply.append("HTTP/1.1 304 Not Modified\r\nDate: " + currentGmtText() + "\r\n\r\n");
    sendReply();
}

// The dates must be equal, not merely in order: for a file of time 1000 the header time 1000 gives
// a 304, while 999 and 1001 both give the whole file. -1 means that no usable date came.
bool HttpConnection::notModifiedSince(long long modified) const {
    return protocol == "HTTP/1.1" && ifModifiedSince != -1 && ifModifiedSince == modified;
}

void HttpConnection::sendNotFound() {
    sendError(404, "Not Found", nullptr, "File not found: " + filename + " " + HttpServer::getInstance()->getHtdocsDir());
}

void HttpConnection::sendFile() {
    OpenedFile opened;
    if (isPrivateFile(file)) {
        sendNotFound();
    } else if (!opened.open(filename)) {
        // Asks about the error of the open just above, so no other system call may come between.
        if (lastErrorIsNotFound()) {
            sendNotFound();
        } else {
            sendError(403, "Forbidden", nullptr, "File is protected.");
        }
    } else if (opened.info().isDirectory) {
        sendFolder();
    } else if (opened.info().isRegularFile) {
        sendFileContent(opened);
    } else {
        // Something that is no file (a FIFO, a device).
        sendNotFound();
    }
}

void HttpConnection::sendFolder() {
    // Without the final slash a browser would resolve the page's relative links against the parent
    // folder. A request for "docs" is sent on to "/docs/".
    if (file.empty() || file.back() != '/') {
        std::string location = "Location: /" + file + "/";
        sendError(302, "Found", location.c_str(), "Directories must end with a slash.");
        return;
    }
    for (const char* index : {"index.html", "index.htm", "default.htm", "default.html"}) {
        if (isRegularFile(filename + index)) {
            // Both names grow together: sendFile tests file for privacy and opens filename, and
            // the content type is later taken from file.
            file += index;
            filename += index;
            sendFile();
            return;
        }
    }
    sendNotFound();
}

void HttpConnection::sendFileContent(OpenedFile& opened) {
    // A link may lead out of the web root or to a private file: what was opened
    // decides, before anything is read.
    const std::string& realPath = opened.realPath();
    if (!isInsideFolder(realPath, HttpServer::getInstance()->getWebRootRealPath()) || isPrivateFile(realPath)) {
        sendNotFound();
        return;
    }
    const long long modified = opened.info().modified;
    // Decided before the content is read, so an unchanged file costs no read.
    if (notModifiedSince(modified)) {
        sendNotModified();
        return;
    }
    std::string content;
    // The whole file is read before the head is written. Content-Length therefore matches the
    // bytes really read, and a failed read can still become a 404.
    if (!opened.readAll(content)) {
        sendNotFound();
        return;
    }
    std::string type = contentTypeWithCharset(file);
    writeHeaders(200, "Ok", nullptr, type.c_str(), static_cast<long long>(content.size()), modified);
    reply.append(content);
    sendReply();
}

bool HttpConnection::sendBuiltInFile() {
    const BuiltInFile* found = findBuiltInFile(file);
    if (!found) return false;
    // Built-in files have no date of their own, so the server's start time stands in; a browser's
    // copy from before a restart is fetched anew.
    long long modified = HttpServer::getInstance()->getStartTime();
    if (notModifiedSince(modified)) {
        sendNotModified();
        return true;
    }
    std::string type = contentTypeWithCharset(file);
    writeHeaders(200, "Ok", nullptr, type.c_str(), found->length, modified);
    reply.append(found->data, static_cast<size_t>(found->length));
    sendReply();
    return true;
}

// Returns false only when no command has this name, and serve then looks for a file. The
// cross-site test comes before the delay and execute, so a refused command has done nothing.
bool HttpConnection::runCommand() {
    Command* command = HttpServer::getInstance()->findCommand(file);
    if (!command) return false;
    if (command->changesState() && comesFromAnotherSite(site)) {
        refuseCrossSite();
        return true;
    }
    Parameters params(query);
    if (!body.empty()) params.parse(body);
    // Only the server's own forwards may set these.
    params.removeReservedNames();
    delayReply(params);
    Buffer output;
    // redirect, xml and extraHeader are read after this call, so a command can still set them on
    // the connection.
    command->execute(*this, params, output);
    if (command->sendsHeaders()) {
        int length = output.getLength();
        const char* data = output.getData();
        // A closing NUL is not sent, and the added CR LF is counted. Output "ok" with its NUL has
        // length 3, becomes 2, and Content-Length is 4.
        if (length > 0 && data[length - 1] == '\0') --length;
        const char* type = xml ? "text/xml; charset=iso-8859-1" : "text/html; charset=iso-8859-1";
        writeHeaders(redirect ? 302 : 200, "Ok", extraHeader.empty() ? nullptr : extraHeader.c_str(), type, length + 2,
                     time(nullptr));
        reply.append(data, static_cast<size_t>(length));
        reply.appendCrLf();
    } else {
        // Such a command has put its own head into output, which goes out unchanged, including any
        // NUL at its end.
        reply.clear();
        reply.append(output.getData(), static_cast<size_t>(output.getLength()));
    }
    sendReply();
    return true;
}

void HttpConnection::refuseCrossSite() {
    // Cut: the log keeps every line for the life of the agent.
    auto cut = [](const std::string& value) { return value.substr(0, 100); };
    agentLog().write("Refused ", cut(file), " for ", sockAddressText(peer.sin_addr), ": sent from another site (Origin ",
                     site.hasOrigin ? cut(site.origin) : "none", ", Sec-Fetch-Site ", cut(site.fetchSite),
                     ", Sec-Fetch-Mode ", cut(site.fetchMode), ").\n");
    sendError(403, "Forbidden", nullptr,
              "This agent starts, changes and cancels nothing for a page of another site. Open the agent's own "
              "pages to do it.");
}

void HttpConnection::sendReply() {
    if (sent) return;
    // Set before sending, so a second call does nothing. The handle is dropped afterwards because
    // the send has closed it, and its number may soon belong to another connection.
    sent = true;
    reply.send(socket, true);
    socket = INVALID_SOCKET;
}

bool HttpConnection::checkAuthorization() const {
    if (!hasAuthorization || authorization.empty()) return false;
    // authorization is the decoded "user:password". The first colon splits it, so "ann:a:b" means
    // user "ann" with password "a:b"; a user name cannot contain a colon.
    size_t colon = authorization.find(':');
    if (colon == std::string::npos) return false;
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    std::string password = agent->getPassword();
    // An empty stored password never matches.
    return !password.empty() && authorization.substr(0, colon) == agent->getUserName() &&
           authorization.substr(colon + 1) == password;
}

void HttpConnection::serve() {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    // These three names are answered without a password. The match is exact, including upper and
    // lower case.
    bool agentToAgent = file == "status" || file == "startStreamServer" || file == "cancel";
    if (agent && agent->authenticated && !agentToAgent && !checkAuthorization()) {
        sendAuthChallenge();
        return;
    }
    // The order sets precedence: a command hides a built-in file of the same name, which in turn
    // hides a file in the web root. The first two return true only after they have replied.
    if (runCommand() || sendBuiltInFile()) return;
    sendFile();
}
