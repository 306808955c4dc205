#pragma once
// What a plug-in adds to its result pages. The plug-in code supplies it; it
// is called only for results that carry a plug-in form.
class ActionForm;
class PageFill;

// Adds the form's own tags and "$commandLine" (as written in its property
// file) to the page's values. Values go into the page as HTML: anything that
// came from a request must be escaped by the form.
void addPluginPageValues(const ActionForm& form, PageFill& fill);
