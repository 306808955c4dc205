#pragma once
// What a plug-in adds to its result pages. The plug-in code, a folder above
// this one, supplies it when the agent is assembled; it is called only for
// results that carry a plug-in form.
class ActionForm;
class PageFill;
class TestResult;

using PluginPageFiller = void (*)(const ActionForm& form, const TestResult& result, PageFill& fill);
void setPluginPageFiller(PluginPageFiller filler);

// Adds the form's own tags, "$commandLine" (as written in its property file)
// and the result's stored values of the form's fields and of the run's own
// parameters to the page's values. Values go into the page as HTML: anything
// that came from a request is escaped.
void addPluginPageValues(const ActionForm& form, const TestResult& result, PageFill& fill);
