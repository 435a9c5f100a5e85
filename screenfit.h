// Keeps a window within the screen it first shows on: where its size, frame
// included, fits the screen's available area (the screen less the desktop's
// panels) it keeps that size; where not, it starts as large as the area
// allows, at the area's top left corner, so that its title bar and every edge
// can be reached. Under Wayland, where a window can neither place itself nor
// learn the panels' room, it starts maximised there instead: the compositor
// then sizes it to what the panels leave. (A screen that holds the window and
// its frame but not the panels too is beyond what a Wayland client can know.)
#pragma once

class QWidget;

// Once, before the window is first shown.
void keepWithinScreen(QWidget *window);
