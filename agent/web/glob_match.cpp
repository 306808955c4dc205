/*
 * Matches a text against glob alternatives without backtracking. globMatch cuts the pattern at
 * each bar and hands the pieces to matchOne, which turns a piece into tokens and tracks every
 * position the pattern could be at. The match is case-sensitive and has to cover the whole text.
 */
#include "agent/web/glob_match.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum class TokenKind { Literal, AnyOne, RunWithoutSlash, AnyRun };

// The literal is read only when kind is Literal; the other kinds store 0 there.
struct Token {
    TokenKind kind;
    char literal;
};

// Star pairs are taken from the left, so "***" becomes AnyRun followed by RunWithoutSlash.
std::vector<Token> tokenize(const char* pattern, size_t length) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < length; ++i) {
        if (pattern[i] == '?') {
            tokens.push_back({TokenKind::AnyOne, 0});
        } else if (pattern[i] == '*' && i + 1 < length && pattern[i + 1] == '*') {
            tokens.push_back({TokenKind::AnyRun, 0});
            ++i;
        } else if (pattern[i] == '*') {
            tokens.push_back({TokenKind::RunWithoutSlash, 0});
        } else {
            tokens.push_back({TokenKind::Literal, pattern[i]});
        }
    }
    return tokens;
}

// Stars also match nothing, so a state on a star reaches the state after it.
void addState(const std::vector<Token>& tokens, std::vector<char>& states, size_t state) {
    // A state already set ends the walk, because the states reachable from it were added along
    // with it.
    while (!states[state]) {
        states[state] = 1;
        if (state == tokens.size() || tokens[state].kind == TokenKind::Literal ||
            tokens[state].kind == TokenKind::AnyOne) {
            return;
        }
        ++state;
    }
}

// Runs the pattern as a set of states over the text, so time stays
// proportional to pattern length times text length whatever the stars.
bool matchOne(const char* pattern, size_t length, const char* text) {
    const std::vector<Token> tokens = tokenize(pattern, length);
    std::vector<char> states(tokens.size() + 1, 0);
    std::vector<char> next(tokens.size() + 1, 0);
    addState(tokens, states, 0);
    for (const char* c = text; *c; ++c) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t state = 0; state < tokens.size(); ++state) {
            if (!states[state]) continue;
            const Token& token = tokens[state];
            switch (token.kind) {
                case TokenKind::Literal:
                    if (*c == token.literal) addState(tokens, next, state + 1);
                    break;
                case TokenKind::AnyOne:
                    addState(tokens, next, state + 1);
                    break;
                case TokenKind::RunWithoutSlash:
                    // The star stays active for the next character, and addState also sets the
                    // state after it, so the run may end here.
                    if (*c != '/') addState(tokens, next, state);
                    break;
                case TokenKind::AnyRun:
                    addState(tokens, next, state);
                    break;
            }
        }
        states.swap(next);
    }
    // The state past the last token means the pattern is used up exactly where the text ends. With
    // "a*", the text "ab" leaves states 1 and 2 set and matches; a further "/" clears both, so
    // "ab/" does not.
    return states[tokens.size()] != 0;
}

}  // namespace

bool globMatch(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) return false;
    for (;;) {
        const char* bar = std::strchr(pattern, '|');
        size_t length = bar ? static_cast<size_t>(bar - pattern) : std::strlen(pattern);
        if (matchOne(pattern, length, text)) return true;
        // An empty alternative, as after the bar in "a|", is tried too and matches only an empty
        // text.
        if (!bar) return false;
        pattern = bar + 1;
    }
}
