#include "agent/plugins/command_line.h"

#include <algorithm>

#include "agent/core/page_fill.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The argument being built while the splitter walks the pieces.
class Splitter {
public:
    void literal(const std::string& text, bool fromRequest) {
        current += text;
        started = true;
        if (fromRequest && arguments.empty()) programFromRequest = true;
    }

    void syntax(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                size_t end = text.find_first_not_of('\\', i);
                if (end == std::string::npos) end = text.size();
                const size_t count = end - i;
                const bool beforeQuote = end < text.size() && text[end] == '"';
                current.append(beforeQuote ? count / 2 : count, '\\');
                started = true;
                i = end - 1;
                if (beforeQuote && count % 2 == 1) {
                    current += '"';
                    i = end;
                }
            } else if (c == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    current += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                started = true;
            } else if (isBlank(c) && !quoted) {
                finishArgument();
            } else {
                current += c;
                started = true;
            }
        }
    }

    std::vector<std::string> finish() {
        finishArgument();
        return std::move(arguments);
    }

    bool programFromRequest = false;

private:
    void finishArgument() {
        if (started) arguments.push_back(current);
        current.clear();
        started = false;
    }

    std::vector<std::string> arguments;
    std::string current;
    bool started = false;  // an empty quoted part or an empty value is an argument too
    bool quoted = false;
};

std::string quoteArgument(const std::string& argument) {
    bool plain = !argument.empty();
    for (char c : argument) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"') plain = false;
    }
    if (plain) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote mark are doubled, and the mark escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // So that the closing mark stays a closing mark.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

void RunTextFill::set(const std::string& placeholder, const std::string& value, bool literal, bool fromRequest) {
    if (isPlaceholderName(placeholder)) values.emplace(placeholder, TextPiece{value, literal, fromRequest, ""});
}

void RunTextFill::setParameter(const std::string& name, const std::string& value) {
    if (isPlaceholderName("$" + name)) values.emplace("$" + name, TextPiece{value, true, true, name});
}

std::vector<TextPiece> RunTextFill::expand(const std::string& text) const {
    std::vector<TextPiece> pieces;
    auto addSyntax = [&pieces](const std::string& syntax) {
        if (syntax.empty()) return;
        if (!pieces.empty() && !pieces.back().literal) {
            pieces.back().text += syntax;
        } else {
            pieces.push_back({syntax, false, false, ""});
        }
    };
    size_t done = 0;
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
        const size_t end = placeholderNameEnd(text, at);
        const auto found = values.find(text.substr(at, end - at));
        if (found == values.end()) {
            at = end;
            continue;
        }
        addSyntax(text.substr(done, at - done));
        if (found->second.literal) {
            pieces.push_back(found->second);
        } else {
            addSyntax(found->second.text);
        }
        at = done = end;
    }
    addSyntax(text.substr(done));
    return pieces;
}

std::string RunTextFill::apply(const std::string& text) const {
    std::string filled;
    for (const TextPiece& piece : expand(text)) filled += piece.text;
    return filled;
}

std::vector<std::string> splitCommandLine(const std::vector<TextPiece>& pieces, bool* programFromRequest) {
    Splitter splitter;
    for (const TextPiece& piece : pieces) {
        if (piece.literal) {
            splitter.literal(piece.text, piece.fromRequest);
        } else {
            splitter.syntax(piece.text);
        }
    }
    std::vector<std::string> arguments = splitter.finish();
    if (programFromRequest) *programFromRequest = splitter.programFromRequest;
    return arguments;
}

std::vector<std::string> splitCommandLine(const std::string& text) {
    return splitCommandLine({{text, false, false, ""}});
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}
