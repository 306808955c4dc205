#pragma once
// The step after the test-choice page: opens the form of the test chosen
// there (a network test's form page or a plug-in's input page) and
// remembers the choice for the next visit.
#include "agent/web/command.h"

// 1 for an unknown test type.
class CollectTestParamsCommand : public Command {
public:
    CollectTestParamsCommand() : Command("collectTestParams") {}
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};
