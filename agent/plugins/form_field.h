#pragma once
// One field of a plug-in form: its properties from the plug-in's ".conf" file
// (keys made of the field's name, a dot and the property) and the check that a
// submitted value must pass before the plug-in's command may run.
#include <string>

class PropertyFile;

class FormField {
public:
    enum Kind { Text = 100, Checkbox = 101 };
    enum DataType { String = 1, Integer = 2, Boolean = 3, Float = 4 };

    FormField(const std::string& name, const PropertyFile& properties);

    // The message for a submitted value, "" when it is accepted.
    std::string validate(const std::string& value) const;

    const std::string& getName() const { return name; }
    Kind getKind() const { return kind; }
    DataType getDataType() const { return dataType; }
    const std::string& getDefaultValue() const { return defaultValue; }
    const std::string& getHelpMessage() const { return helpMessage; }
    const std::string& getMin() const { return minText; }
    const std::string& getMax() const { return maxText; }
    bool isRequired() const { return required; }
    const std::string& getEnvironmentVariable() const { return environmentVariable; }
    bool isDestination() const { return destination; }
    bool isVelmoComputer() const { return velmoComputer; }
    bool isChecked() const { return checked; }
    std::string getErrors() const { return errors; }

private:
    void parseProperties(const PropertyFile& properties);
    bool readFlag(const PropertyFile& properties, const char* key);
    std::string checkRange(double value, double min, double max) const;
    std::string checkHost(const std::string& value) const;

    std::string name;
    Kind kind = Text;
    DataType dataType = String;
    std::string defaultValue;
    std::string helpMessage;
    std::string minText;
    std::string maxText;
    int integerMin = 0, integerMax = 0;
    double floatMin = 0, floatMax = 0;
    bool required = false;
    std::string environmentVariable;
    bool destination = false;
    bool velmoComputer = false;
    bool checked = false;
    std::string errors;
};
