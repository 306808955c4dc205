#pragma once
// What a plug-in adds to its result pages. The plug-in code, a folder above
// this one, supplies it when the agent is assembled; it is called only for
// results that carry a plug-in form.
class ActionForm;
class PageFill;

using PluginPageFiller = void (*)(const ActionForm& form, PageFill& fill);
void setPluginPageFiller(PluginPageFiller filler);

// Adds the form's own tags and "$commandLine" (as written in its property
// file) to the page's values. Values go into the page as HTML: anything that
// came from a request must be escaped by the form.
void addPluginPageValues(const ActionForm& form, PageFill& fill);
