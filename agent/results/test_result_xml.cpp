// A result's XML properties and its XML document.
#include <stdio.h>

#include "agent/results/test_result.h"
#include "agent/results/xml_writer.h"

void TestResult::setProperty(const std::string& name, const std::string& value) {
    Guard guard(mutex);
    xmlProperties.emplace_back(name, value);
}

void TestResult::setProperty(const std::string& name, const char* value) { setProperty(name, std::string(value ? value : "")); }

void TestResult::setProperty(const std::string& name, int value) { setProperty(name, std::to_string(value)); }

void TestResult::setProperty(const std::string& name, long long value) { setProperty(name, std::to_string(value)); }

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
    for (const auto& property : xmlProperties) {
        std::string element = xmlElement(property.first, property.second);
        if (!element.empty()) xml += "    " + element + "\n";
    }
    xml += "</Result>";
    return xml;
}

void TestResult::parametersToXml(const Parameters& params) {
    for (const std::string& name : params.getParameterNames()) setProperty(name, params.getParameter(name));
}

void TestResult::outputToXml() {
    setProperty("stdout", getOutputText());
    setProperty("stderr", getErrorText());
}
