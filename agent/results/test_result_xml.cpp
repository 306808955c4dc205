// A result's XML properties and its XML document.
#include <stdio.h>

#include "agent/results/test_result.h"
#include "agent/results/xml_writer.h"

void TestResult::setProperty(const std::string& name, const std::string& value) {
    Guard guard(mutex);
    // Properties keep their order of arrival, and setting a name again adds a second element
    // instead of replacing the first.
    xmlProperties.push_back(XmlProperty{name, value});
}

void TestResult::setProperty(const std::string& name, const char* value) { setProperty(name, std::string(value ? value : "")); }

void TestResult::setProperty(const std::string& name, int value) { setProperty(name, std::to_string(value)); }

void TestResult::setProperty(const std::string& name, long long value) { setProperty(name, std::to_string(value)); }

// The width of 8 pads short numbers with leading blanks, so 12.5 is stored as "  12.500".
void TestResult::setProperty(const std::string& name, double value) {
    char text[400];  // "%8.3f" of the largest double fits
    snprintf(text, sizeof text, "%8.3f", value);
    setProperty(name, std::string(text));
}

std::string TestResult::toXml() const {
    Guard guard(mutex);
    std::string xml = std::string(kXmlDeclaration) + "\n<Result>\n";
    xml += "    " + xmlElement("type", typeText) + "\n";
    xml += "    <id>" + std::to_string(id) + "</id>\n";
    xml += std::string("    <done>") + (getState() == TestDone ? "1" : "0") + "</done>\n";
    for (const XmlProperty& property : xmlProperties) {
        // A property with a text pointer is read only now, and just up to the length noted when it
        // was added; the others carry their own value.
        const std::string element = property.text ? xmlElement(property.name, property.text->substr(0, property.length))
                                                  : xmlElement(property.name, property.value);
        if (!element.empty()) xml += "    " + element + "\n";
    }
    xml += "</Result>";
    return xml;
}

// The lock is taken anew for each parameter, so properties set by another thread can land between
// them.
void TestResult::parametersToXml(const Parameters& params) {
    for (const std::string& name : params.getParameterNames()) setProperty(name, params.getParameter(name));
}

void TestResult::outputToXml() {
    Guard guard(mutex);
    // Keeps a pointer and the present length rather than a copy. If 500 bytes are there now and
    // 800 when toXml runs, the first 500 are written. The pointer refers to a member of this same
    // result, so it must not outlive it.
    xmlProperties.push_back(XmlProperty{"stdout", "", &outputText, outputText.size()});
    xmlProperties.push_back(XmlProperty{"stderr", "", &errorText, errorText.size()});
}
