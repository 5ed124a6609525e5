// zpr: mouse zoom, pan and rotate for a GLUT window, with selection picking.
// This header is the module's whole public interface.
#ifndef VANTOR_ZPR_H
#define VANTOR_ZPR_H

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes the first copy of the current model-view matrix and registers the
// reshape, mouse and motion callbacks for the current GLUT window.
void zprInit(void);

// Sets the function that draws the selection scene for picking; null removes it.
void zprSelectionFunc(void (*f)(void));

// Sets the function that receives the nearest picked name (-1 for none); null removes it.
void zprPickFunc(void (*f)(GLint name));

// Sets the function that prints the pick report (the hit records, as text of whole lines);
// null, as at start, prints it on standard output and flushes it.
void zprOutputFunc(void (*f)(const char* text));

// Centre of zoom and rotation in model coordinates (x, y, z; the fourth is unused).
extern GLfloat zprReferencePoint[4];

#ifdef __cplusplus
}
#endif

#endif
