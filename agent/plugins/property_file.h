#pragma once
// A plug-in's ".conf" file: named properties, kept by name and in file order.
// Syntax problems are collected as text instead of stopping the reading.
#include <map>
#include <string>
#include <vector>

class PageFill;

class PropertyFile {
public:
    // Reads the file once; afterwards getErrors says what went wrong ("" when nothing).
    void load(const std::string& fileName);
    // The same with the file's bytes already read.
    void loadText(const std::string& fileName, const std::string& bytes);

    // The first value read for the name, or "" (also for an empty value).
    std::string getProperty(const std::string& name) const;
    // getProperty(section + "." + name).
    std::string getProperty(const std::string& section, const std::string& name) const;
    // The names of the property lines, in file order, repeats included.
    const std::vector<std::string>& getNames() const { return names; }

    // Appends "Error in file <file>, at line <n>.  <text>\n".
    void addError(int lineNumber, const std::string& text);
    std::string getErrors() const { return errors; }

    // "$" + each name without a dot (the per-field properties keep theirs), in file order.
    void substituteProperties(PageFill& fill) const;

private:
    void parseLine(int lineNumber, const std::string& line);

    std::string fileName;
    std::map<std::string, std::string> properties;
    std::vector<std::string> names;
    std::string errors;
};
