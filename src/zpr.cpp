// zpr: the zoom-pan-rotate controller. Owns the orthographic projection, edits the
// model-view matrix from mouse drags, keeps a copy of it with its inverse, and runs a
// selection pick on every button press.
//
// The order of the work: zprInit takes the first copy of the model-view matrix and
// registers three GLUT callbacks. zprReshape sets the orthographic volume (view.h). zprMouse
// picks at a press (zprPick draws the selection scene and prints the hits, through the
// output function when zprOutputFunc set one) before it updates the button flags and the
// pan anchor. zprMotion turns a drag step into a zoom, rotation or pan of the model-view
// matrix, then refreshes the copy and its inverse (getMatrix).
//
// Rules a change must keep:
//   - The model-view matrix is the current matrix mode whenever a callback returns.
//   - Between events _matrix is the current model-view matrix: a pan is rebuilt from it,
//     and a rotation's axis comes from its inverse, which keeps the last regular one.
//   - A zoom step that would make the matrix or its inverse non-finite is not taken.
//   - A rotation's axis is normalised, and its step built and applied, in double: a pixel
//     turns the model by the same angle at any zoom (float's glRotatef drops an axis of
//     length 1 / scale when it is small, and overflows when it is large).
//   - The arithmetic keeps its written grouping and float or double types: the tests
//     compare the matrices bit for bit.
//   - The state keeps its names (_mouseX, ...) inside the unnamed namespace, where a
//     leading underscore is not reserved; the tests include this file to reach it.

#include "zpr.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "matrix.h"
#include "view.h"

GLfloat zprReferencePoint[4] = {0, 0, 0, 0};

// The module's private state and functions: in an unnamed namespace, where names with a
// leading underscore are the program's own and not reserved.
namespace {

// View volume: x from _left to _right, y from _bottom to _top, in eye units.
double _left = 0.0, _right = 0.0, _bottom = 0.0, _top = 0.0;
double _zNear = kViewNear, _zFar = kViewFar;

// Pointer position of the last event handled, in GLUT window pixels (origin top-left).
int _mouseX = 0, _mouseY = 0;
int _mouseLeft = 0, _mouseMiddle = 0, _mouseRight = 0;

// Pan anchor: pointer position of the last button event or pan step, in view-volume units.
double _dragPosX = 0.0, _dragPosY = 0.0, _dragPosZ = 0.0;

// Copy of the model-view matrix after the last change, and its inverse.
double _matrix[16];
double _matrixInverse[16];

void (*selection)(void) = 0;
void (*pick)(GLint name) = 0;
void (*output)(const char* text) = 0;

// Words in the selection buffer handed to OpenGL for one pick.
const int kSelectBufferSize = 1024;
// Width and height of the pick box around the pointer, in pixels.
const GLdouble kPickBoxSize = 3.0;

double vlen(double x, double y, double z) {
    return sqrt((x * x + y * y) + z * z);
}

// Scales (x, y, z) to length 1, the largest component first brought to 1 so that no
// square overflows or vanishes; false for a zero or non-finite vector.
bool normalise(double& x, double& y, double& z) {
    const double largest = fmax(fabs(x), fmax(fabs(y), fabs(z)));
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    x /= largest, y /= largest, z /= largest;
    const double length = vlen(x, y, z);
    x /= length, y /= length, z /= length;
    return true;
}

// The rotation by `degrees` about the unit axis (x, y, z) through the point (px, py, pz),
// as glTranslate(p), glRotate, glTranslate(-p) build it, in double.
void rotationAbout(double degrees, double x, double y, double z, double px, double py, double pz,
                   GLdouble* out) {
    const double a = degrees * (kPi / 180.0);
    const double c = cos(a), s = sin(a), t = 1.0 - c;
    const double m[9] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y,
                         t * x * y - s * z, t * y * y + c,     t * y * z + s * x,
                         t * x * z + s * y, t * y * z - s * x, t * z * z + c};
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) out[4 * col + row] = m[3 * col + row];
        out[4 * col + 3] = 0.0;
    }
    // The translation that keeps p in place: p - R p.
    out[12] = px - ((m[0] * px + m[3] * py) + m[6] * pz);
    out[13] = py - ((m[1] * px + m[4] * py) + m[7] * pz);
    out[14] = pz - ((m[2] * px + m[5] * py) + m[8] * pz);
    out[15] = 1.0;
}

// Window pixel (GLUT convention, y down) to view-volume coordinates; z is _zNear.
// A viewport of zero width or height maps that axis to its first bound.
void pos(double* px, double* py, double* pz, const int x, const int y, const int* viewport) {
    const int dx = x - viewport[0], dy = y - viewport[1];
    const double u = viewport[2] != 0 ? (double)dx / (double)viewport[2] : 0.0;
    const double v = viewport[3] != 0 ? (double)dy / (double)viewport[3] : 0.0;
    *px = (_right - _left) * u + _left;
    *py = (_bottom - _top) * v + _top;
    *pz = _zNear;
}

// Inverse of a general 4x4 column-major matrix by cofactors built from shared 2x2
// minors. A matrix whose determinant is exactly 0 leaves `out` untouched; `out` is
// written only at the end, so it may be `m` itself.
void invertMatrix(const GLdouble* m, GLdouble* out) {
    GLdouble tmp[16];

    // Minors of rows 2 and 3.
    GLdouble d12 = m[2] * m[7] - m[3] * m[6];
    GLdouble d13 = m[2] * m[11] - m[3] * m[10];
    GLdouble d23 = m[6] * m[11] - m[7] * m[10];
    GLdouble d24 = m[6] * m[15] - m[7] * m[14];
    GLdouble d34 = m[10] * m[15] - m[11] * m[14];
    GLdouble d41 = m[14] * m[3] - m[15] * m[2];

    // Cofactors of the first row, then the determinant along it.
    tmp[0] = (m[5] * d34 - m[9] * d24) + m[13] * d23;
    tmp[1] = -((m[1] * d34 + m[9] * d41) + m[13] * d13);
    tmp[2] = (m[1] * d24 + m[5] * d41) + m[13] * d12;
    tmp[3] = -((m[1] * d23 - m[5] * d13) + m[9] * d12);

    const GLdouble det = ((m[0] * tmp[0] + m[4] * tmp[1]) + m[8] * tmp[2]) + m[12] * tmp[3];
    if (det == 0.0) return;

    const GLdouble invDet = 1.0 / det;
    tmp[0] *= invDet;
    tmp[1] *= invDet;
    tmp[2] *= invDet;
    tmp[3] *= invDet;

    // Cofactors of the second row.
    tmp[4] = -((m[4] * d34 - m[8] * d24) + m[12] * d23) * invDet;
    tmp[5] = ((m[0] * d34 + m[8] * d41) + m[12] * d13) * invDet;
    tmp[6] = -((m[0] * d24 + m[4] * d41) + m[12] * d12) * invDet;
    tmp[7] = ((m[0] * d23 - m[4] * d13) + m[8] * d12) * invDet;

    // Minors of rows 0 and 1.
    d12 = m[0] * m[5] - m[1] * m[4];
    d13 = m[0] * m[9] - m[1] * m[8];
    d23 = m[4] * m[9] - m[5] * m[8];
    d24 = m[4] * m[13] - m[5] * m[12];
    d34 = m[8] * m[13] - m[9] * m[12];
    d41 = m[12] * m[1] - m[13] * m[0];

    // Cofactors of the third and fourth rows.
    tmp[8] = ((m[7] * d34 - m[11] * d24) + m[15] * d23) * invDet;
    tmp[9] = -((m[3] * d34 + m[11] * d41) + m[15] * d13) * invDet;
    tmp[10] = ((m[3] * d24 + m[7] * d41) + m[15] * d12) * invDet;
    tmp[11] = -((m[3] * d23 - m[7] * d13) + m[11] * d12) * invDet;
    tmp[12] = -((m[6] * d34 - m[10] * d24) + m[14] * d23) * invDet;
    tmp[13] = ((m[2] * d34 + m[10] * d41) + m[14] * d13) * invDet;
    tmp[14] = -((m[2] * d24 + m[6] * d41) + m[14] * d12) * invDet;
    tmp[15] = ((m[2] * d23 - m[6] * d13) + m[10] * d12) * invDet;

    for (int i = 0; i < 16; ++i) out[i] = tmp[i];
}

// True when every element of m and of its inverse is finite (a matrix without an
// inverse has none).
bool finiteWithInverse(const GLdouble* m) {
    GLdouble inverse[16];
    for (int i = 0; i < 16; ++i) inverse[i] = NAN;  // stays so when there is no inverse
    invertMatrix(m, inverse);
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]) || !std::isfinite(inverse[i])) return false;
    return true;
}

// Takes a fresh copy of the model-view matrix and of its inverse.
void getMatrix() {
    glGetDoublev(GL_MODELVIEW_MATRIX, _matrix);
    invertMatrix(_matrix, _matrixInverse);
}

void zprReshape(int w, int h) {
    // A zero-sized window (minimised) keeps the last usable view volume.
    if (w <= 0 || h <= 0) return;
    glViewport(0, 0, w, h);
    _top = kViewTop;
    _bottom = kViewBottom;
    _left = -(double)w / (double)h;
    _right = -_left;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(_left, _right, _bottom, _top, _zNear, _zFar);
    glMatrixMode(GL_MODELVIEW);
}

// Prints OpenGL's hit records: the count, then one line per record with its size,
// depths and names. A negative count (buffer overflow) prints the count alone.
void printHits(GLint hits, const GLuint* buffer) {
    std::string text;
    char part[96];
    snprintf(part, sizeof part, "hits = %d\n", hits);
    text += part;
    GLint j = 0;
    for (GLint i = 0; i < hits; ++i) {
        const GLuint n = buffer[j];
        snprintf(part, sizeof part, "\tsize = %u, min = %u, max = %u : ", buffer[j], buffer[j + 1],
                 buffer[j + 2]);
        text += part;
        for (GLuint k = 0; k < n; ++k) {
            snprintf(part, sizeof part, "%u ", buffer[j + 3 + k]);
            text += part;
        }
        text += '\n';
        j += n + 3;
    }
    if (output) {
        output(text.c_str());
        return;
    }
    fputs(text.c_str(), stdout);
    // The viewer's standard output may be a pipe: show each pick as it happens.
    fflush(stdout);
}

// The last name of the record with the strictly smallest minimum depth; -1 when there
// is none or that record has no names.
GLint nearestName(GLint hits, const GLuint* buffer) {
    GLint min = -1;
    GLuint minZ = 0xffffffffu;
    GLint j = 0;
    for (GLint i = 0; i < hits; ++i) {
        const GLuint n = buffer[j];
        if (buffer[j + 1] < minZ) {
            min = n > 0 ? (GLint)buffer[j + 2 + n] : -1;
            minZ = buffer[j + 1];
        }
        j += n + 3;
    }
    return min;
}

// Draws the selection scene in GL_SELECT mode through a delX x delY pixel box centred
// on (x, y) (OpenGL window coordinates, origin bottom-left), prints the hits and hands
// the nearest hit's last name to the pick callback.
void zprPick(GLdouble x, GLdouble y, GLdouble delX, GLdouble delY) {
    GLuint buffer[kSelectBufferSize];
    GLint viewport[4];
    GLdouble projection[16];

    glSelectBuffer(kSelectBufferSize, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();

    // Pick box times the current projection, so the box is cut out of the usual picture.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glLoadIdentity();
    gluPickMatrix(x, y, delX, delY, viewport);
    glMultMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);

    if (selection) selection();

    const GLint hits = glRenderMode(GL_RENDER);
    GLint min = -1;
    if (hits != 0) {
        printHits(hits, buffer);
        min = nearestName(hits, buffer);
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    if (pick) pick(min);
}

void zprMouse(int button, int state, int x, int y) {
    GLint viewport[4];

    if (state == GLUT_DOWN) {
        const int glY = glutGet(GLUT_WINDOW_HEIGHT) - 1 - y;
        zprPick(x, (GLdouble)glY, kPickBoxSize, kPickBoxSize);
    }

    _mouseX = x;
    _mouseY = y;

    const int held = state == GLUT_UP ? 0 : 1;
    switch (button) {
        case GLUT_LEFT_BUTTON:
            _mouseLeft = held;
            break;
        case GLUT_MIDDLE_BUTTON:
            _mouseMiddle = held;
            break;
        case GLUT_RIGHT_BUTTON:
            _mouseRight = held;
            break;
    }

    glGetIntegerv(GL_VIEWPORT, viewport);
    pos(&_dragPosX, &_dragPosY, &_dragPosZ, x, y, viewport);

    glutPostRedisplay();
}

void zprMotion(int x, int y) {
    bool changed = false;

    const int dx = x - _mouseX;
    const int dy = y - _mouseY;

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);

    if (dx == 0 && dy == 0) return;

    const GLfloat r0 = zprReferencePoint[0], r1 = zprReferencePoint[1], r2 = zprReferencePoint[2];

    if (_mouseMiddle || (_mouseLeft && _mouseRight)) {
        // Zoom about the reference point: each pixel down scales by e^0.01.
        const double s = exp((double)dy * 0.01);
        glPushMatrix();
        glTranslatef(r0, r1, r2);
        glScalef((GLfloat)s, (GLfloat)s, (GLfloat)s);
        glTranslatef(-r0, -r1, -r2);
        // A step that would make the matrix or its inverse overflow (or the scale
        // vanish) is not taken: the view stays, and can never turn infinite or NaN.
        GLdouble zoomed[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, zoomed);
        glPopMatrix();
        if (finiteWithInverse(zoomed)) {
            glLoadMatrixd(zoomed);
            changed = true;
        }
    } else if (_mouseLeft) {
        // Rotate about an eye-space axis at right angles to the drag; a step as long as
        // the viewport's width plus one turns by 180 degrees.
        const double ax = dy, ay = dx, az = 0.0;
        const double angle = vlen(ax, ay, az) / (double)(viewport[2] + 1) * 180.0;

        // The axis in model coordinates, through the inverse's upper-left 3x3 block. Its
        // length goes as 1 / scale, far from 1 at a high or low zoom, where a float
        // rotation drops it (or overflows): it is normalised here, in double.
        const double* n = _matrixInverse;
        double bx = (n[0] * ax + n[4] * ay) + n[8] * az;
        double by = (n[1] * ax + n[5] * ay) + n[9] * az;
        double bz = (n[2] * ax + n[6] * ay) + n[10] * az;
        if (normalise(bx, by, bz)) {
            // The step about the reference point, after the current matrix, in double.
            GLdouble step[16], current[16], turned[16];
            rotationAbout(angle, bx, by, bz, r0, r1, r2, step);
            glGetDoublev(GL_MODELVIEW_MATRIX, current);
            multiply_matrices(current, step, turned);
            bool finite = true;
            for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(turned[i]);
            if (finite) {
                glLoadMatrixd(turned);
                changed = true;
            }
        }
    } else if (_mouseRight) {
        // Pan: translate in eye space by the pointer's movement, rebuilt from the copy.
        double px, py, pz;
        pos(&px, &py, &pz, x, y, viewport);

        glLoadIdentity();
        glTranslatef((GLfloat)(px - _dragPosX), (GLfloat)(py - _dragPosY),
                     (GLfloat)(pz - _dragPosZ));
        glMultMatrixd(_matrix);

        _dragPosX = px;
        _dragPosY = py;
        _dragPosZ = pz;
        changed = true;
    }

    _mouseX = x;
    _mouseY = y;

    if (changed) {
        getMatrix();
        glutPostRedisplay();
    }
}

}  // namespace

void zprInit(void) {
    getMatrix();
    glutReshapeFunc(zprReshape);
    glutMouseFunc(zprMouse);
    glutMotionFunc(zprMotion);
}

void zprSelectionFunc(void (*f)(void)) {
    selection = f;
}

void zprPickFunc(void (*f)(GLint name)) {
    pick = f;
}

void zprOutputFunc(void (*f)(const char* text)) {
    output = f;
}
