#include "agent/plugins/form_field.h"

#include <netinet/in.h>

#include "agent/core/page_fill.h"
#include "agent/plugins/environment.h"
#include "agent/plugins/field_checks.h"
#include "agent/plugins/property_file.h"
#include "agent/results/remote_agent.h"
#include "agent/web/html_entities.h"
#include "platform/sockets.h"

FormField::FormField(const std::string& fieldName, const PropertyFile& properties) : name(fieldName) {
    // Pages and the command line read a "$" name up to its first other character.
    if (!isPlaceholderName("$" + name)) {
        errors += "The field name " + name + " can hold only letters, digits and underscores.\n";
    }
    parseProperties(properties);
}

void FormField::parseProperties(const PropertyFile& properties) {
    const std::string type = properties.getProperty(name, "type");
    if (type.empty() || type == "string") {
        dataType = String;
    } else if (type == "integer") {
        dataType = Integer;
    } else if (type == "boolean") {
        dataType = Boolean;
    } else if (type == "float") {
        dataType = Float;
    } else {
        errors += "Unknown type string for field " + name + ". Found " + type +
                  " but was expecting one of string, integer, boolean, float\n";
    }

    const std::string formField = properties.getProperty(name, "formField");
    if (formField == "checkbox") {
        kind = Checkbox;
    } else if (!formField.empty() && formField != "text") {
        errors += "Unknown form field type for  field " + name + ".  Found " + formField +
                  " but was expecting one of text, checkbox, radio, or nothing (default is text)\n";
    }

    defaultValue = properties.getProperty(name, "defaultValue");
    helpMessage = properties.getProperty(name, "helpMessage");
    minText = properties.getProperty(name, "min");
    maxText = properties.getProperty(name, "max");
    if (dataType == Integer) {
        errors += checkIntegerField(name, defaultValue, minText, maxText);
        integerMin = toInteger(minText);
        integerMax = toInteger(maxText);
    } else if (dataType == Float) {
        errors += checkFloatField(name, defaultValue, minText, maxText);
        floatMin = toFloat(minText);
        floatMax = toFloat(maxText);
    }

    required = readFlag(properties, "required");
    destination = readFlag(properties, "isDestination");
    checked = readFlag(properties, "isChecked");
    velmoComputer = readFlag(properties, "isVelmoComputer");

    environmentVariable = properties.getProperty(name, "environmentVariable");
    const std::string refusal = environmentNameRefusal(environmentVariable);
    if (!refusal.empty()) errors += "The environment variable of field " + name + " is refused: " + refusal + "\n";
}

bool FormField::readFlag(const PropertyFile& properties, const char* key) {
    const std::string value = properties.getProperty(name, key);
    if (value == "true" || value == "yes") return true;
    if (value.empty() || value == "false" || value == "no") return false;
    errors += std::string("The value for \"") + key + "\" for field " + name +
              " must be one of true, yes, false, no, or blank.\n";
    return false;
}

std::string FormField::validate(const std::string& value) const {
    if (required && value.empty()) return "Please supply a value for the  " + name + " field\n(" + helpMessage + ")\n";
    switch (dataType) {
        case Integer:
            if (!isAllDigits(value)) break;
            return checkRange(toInteger(value), integerMin, integerMax);
        case Float:
            if (!isFloatNumber(value)) break;
            return checkRange(toFloat(value), floatMin, floatMax);
        case Boolean: return checkBooleanField(name, toLowerCase(value));
        case String: return checkHost(value);
    }
    return "Please enter an integer number for the " + name + " field.\n";
}

std::string FormField::checkRange(double value, double min, double max) const {
    std::string messages;
    if (!minText.empty() && value < min) {
        messages += "The value for \"" + name + "\" must be greater than or equal to " + minText + ".\n";
    }
    if (!maxText.empty() && value > max) {
        messages += "The value for \"" + name + "\" must be less than or equal to " + maxText + ".\n";
    }
    return messages;
}

// The messages go into a page as HTML: the value typed is escaped there.
std::string FormField::checkHost(const std::string& value) const {
    if (velmoComputer) {
        int port = 0;
        return RemoteAgent::checkRemoteComputer(value, port);
    }
    in_addr address;
    if (destination && sockLookupHost(value.c_str(), &address) != 0) {
        return "Sorry, but Velmo could not find another computer named " + htmlEscape(value) + "\n";
    }
    return "";
}
