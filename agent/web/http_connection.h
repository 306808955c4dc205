#pragma once
// The record of one HTTP request and the writer of its reply.
#include <netinet/in.h>
#include <stdint.h>

#include <string>

#include "agent/web/buffer.h"
#include "agent/web/cross_site.h"
#include "platform/files.h"
#include "platform/sockets.h"

class HttpConnection {
public:
    HttpConnection(SOCKET socket, const sockaddr_in& peer);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Dispatch: authentication gate, URL command, built-in file, web-root file.
    void serve();
    bool checkAuthorization() const;

    void writeHeaders(int status, const char* title, const char* extraHeader, const char* contentType, long long length,
                      long long modified);
    void sendError(int status, const char* title, const char* extraHeader, const std::string& text);
    void sendAuthChallenge();
    void sendNotModified();
    // The web-root file named by filename; a folder's index file, or the
    // redirect to the folder's name with its final "/".
    void sendFile();
    void sendNotFound();
    bool sendBuiltInFile();
    bool runCommand();
    // Sends the whole reply, then closes the connection gently; once only.
    void sendReply();
    bool replySent() const { return sent; }

    const std::string& getQuery() const { return query; }
    const sockaddr_in& getPeerAddress() const { return peer; }
    const std::string& getProtocol() const { return protocol; }
    const std::string& getUrl() const { return url; }
    void setExtraHeader(const std::string& header) { extraHeader = header; }
    const std::string& getExtraHeader() const { return extraHeader; }
    // "http://<address>:<port>" of the local address the request arrived on.
    std::string getLocalUrl() const;

    Buffer reply;
    SOCKET socket;
    sockaddr_in peer;
    std::string path;      // decoded, beginning with "/"
    std::string file;      // path without its "/", dot-dots collapsed; the lookup key
    std::string filename;  // the web-root file system name
    std::string query;     // raw, still %-encoded
    std::string body;      // a form sent with POST
    std::string protocol;
    std::string authorization;
    bool hasAuthorization = false;
    int64_t ifModifiedSince = -1;
    std::string userAgent;
    bool hasUserAgent = false;
    std::string url;
    bool redirect = false;
    std::string extraHeader;
    bool xml = false;
    // Origin, Referer, Cookie or a Sec-Fetch- header came: a browser sent the
    // request, which agents never do.
    bool browserHeaders = false;
    RequestSite site;

private:
    bool notModifiedSince(long long modified) const;
    // The 403 reply to a command that a page of another site made the browser send.
    void refuseCrossSite();
    void sendFolder();
    void sendFileContent(OpenedFile& opened);
    bool sent = false;
};
