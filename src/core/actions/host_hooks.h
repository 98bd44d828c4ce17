// Callbacks an interactive host installs so that actions and script functions can reach it: the
// caption, the clipboard, saving the project, the run's status text and its estimated progress
// total. The console host installs none; each caller checks that a hook is set. Setting and
// reading are locked.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/strings.h"

namespace taskelo {

using TSetEstimatedProgressTotalMethod = std::function<void(int total)>;
using TSetBuildStatusMethodEx =
    std::function<void(const String& message, bool setColour, std::uint32_t colour, bool setBold, bool isBold)>;

using TSetTextMethod = std::function<void(const String& text)>;
using TGetTextMethod = std::function<String()>;
using TSaveProjectMethod = std::function<void()>;

void SetCaptionHook(TSetTextMethod method);
TSetTextMethod CaptionHook();
void SetCopyToClipBoardHook(TSetTextMethod method);
TSetTextMethod CopyToClipBoardHook();
void SetGetClipBoardTextHook(TGetTextMethod method);
TGetTextMethod GetClipBoardTextHook();
void SetSaveProjectFromScriptHook(TSaveProjectMethod method);
TSaveProjectMethod SaveProjectFromScriptHook();
void SetBuildStatusHook(TSetTextMethod method);
TSetTextMethod BuildStatusHook();

void SetEstimatedProgressTotalHook(TSetEstimatedProgressTotalMethod method);
TSetEstimatedProgressTotalMethod EstimatedProgressTotalHook();
void SetBuildStatusHookEx(TSetBuildStatusMethodEx method);
TSetBuildStatusMethodEx BuildStatusHookEx();

}  // namespace taskelo
