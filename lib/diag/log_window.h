// The log viewer's handles for tests and tools: the same viewer drawn into
// an offscreen surface, one frame at a time.
#pragma once

#include <string>
#include <vector>

class ToolWindow;

// Opens the viewer offscreen (no desktop needed) at this size, taking every
// line logged from now on after the lines so far.
bool LogViewer_OpenOffscreen(int width, int height);
// Takes the lines handed over and draws one frame now (no rate limit).
void LogViewer_Frame();
void LogViewer_Close();
// The viewer's window (null when closed), its lines and its selected line.
ToolWindow* LogViewer_Window();
size_t LogViewer_LineCount();
int LogViewer_Selection();
