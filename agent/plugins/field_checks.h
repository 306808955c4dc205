#pragma once
// The text checks that plug-in definitions and their form fields share. Each
// returns the messages for the user ("" when the text passes).
#include <string>

// Value, then min and max texts (empty: no bound); the bounds are checked too.
std::string checkIntegerField(const std::string& fieldName, const std::string& value, const std::string& min,
                              const std::string& max);
std::string checkFloatField(const std::string& fieldName, const std::string& value, const std::string& min,
                            const std::string& max);
// "true", "on", "false" or "off", in any letter case.
std::string checkBooleanField(const std::string& fieldName, const std::string& value);

// Every character a digit 0-9 ("" passes).
bool isAllDigits(const std::string& text);
// An optional sign, then digits with at most one decimal point ("" passes).
bool isFloatNumber(const std::string& text);
std::string toLowerCase(const std::string& text);

// Leading blanks, an optional sign, then the digits up to the first other
// character; 0 without digits; held to the 32-bit range.
int toInteger(const std::string& text);
// The same for a decimal number with an optional exponent.
double toFloat(const std::string& text);
