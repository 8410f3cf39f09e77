#pragma once

#include <QImage>
#include <QString>

// The installer's pictures come from its own resources, by integer id: PNG id N is
// ":/installer/png/N.png".

// Loads PNG resource `id` into *slot. False, with the slot untouched, when there is no such
// resource (or it is empty, or the slot is null). A resource whose bytes do not decode is
// stored all the same, as a null image that draws nothing, and gives true.
bool LoadPngImage(QImage* slot, unsigned short id);

// Registers the pictures compiled into this library (done by the loaders themselves).
void InitSkinResources();

// The resource path of PNG `id`.
QString PngResourcePath(unsigned short id);
