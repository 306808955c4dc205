#pragma once
// "The page contains these texts", with the first missing text and the page
// in the failure message.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

inline testing::AssertionResult containsTexts(const std::string& page, std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
        if (page.find(text) == std::string::npos) {
            return testing::AssertionFailure() << "missing \"" << text << "\" in:\n" << page;
        }
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult lacksTexts(const std::string& page, std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
        if (page.find(text) != std::string::npos) {
            return testing::AssertionFailure() << "unexpected \"" << text << "\" in:\n" << page;
        }
    }
    return testing::AssertionSuccess();
}
