#pragma once
// The forms from which a user starts a network test. Shown first with the
// defaults; shown again by the run command, with its messages, the values the
// user entered and the marks of the choices made.
#include <string>
#include <vector>

#include "agent/web/command.h"

class TestFormPageCommand : public Command {
public:
    struct Placeholder {
        const char* name;
        const char* value;
    };

    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

protected:
    // defaults: every placeholder's first value. marks: the selection marks
    // with the one word each may hold ("SELECTED" or "CHECKED").
    TestFormPageCommand(const char* name, const char* page, std::vector<Placeholder> defaults,
                        std::vector<Placeholder> marks);

private:
    const char* page;
    std::vector<Placeholder> defaults;
    std::vector<Placeholder> marks;
};

class BandwidthPageCommand : public TestFormPageCommand {
public:
    BandwidthPageCommand();
};

class ResponsePageCommand : public TestFormPageCommand {
public:
    ResponsePageCommand();
};

class StreamingPageCommand : public TestFormPageCommand {
public:
    StreamingPageCommand();
};
