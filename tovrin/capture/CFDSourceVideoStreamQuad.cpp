/*
 * Doubles the input's width and height, which the inherited media-type factory writes as the frame
 * size.
 */
#include "CFDSourceVideoStreamQuad.h"

#include "FDSourceMF.h"
#include "FDSourceReader.h"

UINT32 CFDSourceVideoStreamQuad::frameWidth() const { return 2 * owningSource()->reader()->videoFormat().width; }

UINT32 CFDSourceVideoStreamQuad::frameHeight() const { return 2 * owningSource()->reader()->videoFormat().height; }
