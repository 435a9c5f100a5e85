// Keeps a window within the screen it first shows on: where its size, frame
// included, fits the screen's available area (the screen less the desktop's
// panels) it keeps that size; where not, it starts as large as the area
// allows, at the area's top left corner, so that its title bar and every edge
// can be reached. Under Wayland, where a window can neither place itself nor
// learn the panels' room, it starts maximised there instead: the compositor
// then sizes it to what the panels leave.
#pragma once

class QWidget;

// Once, before the window is first shown.
void keepWithinScreen(QWidget *window);
