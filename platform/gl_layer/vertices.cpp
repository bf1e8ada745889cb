// Immediate mode and display lists. A primitive's vertices are gathered between glBegin and glEnd
// and drawn at glEnd through the stream buffer; inside a list they are kept, with every state
// change the list holds as a command in order, and the list's vertices go into one vertex buffer
// at glEndList, so calling the list replays the state changes and draws from that buffer.
#include <utility>

#include "platform/gl_layer/gl_layer.h"
#include "platform/gl_layer/layer_state.h"

namespace gl_layer {

bool recorded(std::function<void()> command) {
    if (!state.recording.list)
        return false;
    state.lists[state.recording.list].commands.push_back(std::move(command));
    return !state.recording.execute;
}

void quads_to_triangles(std::vector<Vertex>& vertices, size_t first) {
    std::vector<Vertex> triangles;
    size_t quads = (vertices.size() - first) / 4;
    triangles.reserve(quads * 6);
    for (size_t q = 0; q < quads; ++q) {
        const Vertex* v = vertices.data() + first + 4 * q;
        for (int corner : {0, 1, 2, 0, 2, 3})
            triangles.push_back(v[corner]);
    }
    vertices.resize(first);
    vertices.insert(vertices.end(), triangles.begin(), triangles.end());
}

namespace {

std::vector<Vertex>& primitive_vertices() {
    return state.recording.list ? state.lists[state.recording.list].vertices : state.vertices;
}

void emit_vertex(float x, float y, float z, float w = 1) {
    if (!state.begun)
        return;
    const Attributes& a = state.attributes;
    Vertex v = {{x, y, z, w},
                {a.colour[0], a.colour[1], a.colour[2], a.colour[3]},
                {a.normal[0], a.normal[1], a.normal[2]},
                {a.texcoord[0], a.texcoord[1]}};
    std::vector<Vertex>& vertices = primitive_vertices();
    if (state.recording.list && vertices.size() == state.recording.batch_first)
        state.recording.batch_sources = state.recording.given;
    vertices.push_back(v);
    // A list that compiles and executes draws the primitive now as well.
    if (state.recording.list && state.recording.execute)
        state.vertices.push_back(v);
}

// Where the current values stand after a batch of a list ran: those the list gave, as given last.
void record_current_values(const Vertex& last, const AttributeSources& given) {
    state.lists[state.recording.list].commands.push_back([last, given] {
        Attributes& a = state.attributes;
        if (given.colour) {
            for (int i = 0; i < 4; ++i)
                a.colour[i] = last.colour[i];
        }
        if (given.normal) {
            for (int i = 0; i < 3; ++i)
                a.normal[i] = last.normal[i];
        }
        if (given.texcoord) {
            a.texcoord[0] = last.texcoord[0];
            a.texcoord[1] = last.texcoord[1];
        }
    });
}

void end_list_batch() {
    Recording& r = state.recording;
    GLuint list = r.list;
    std::vector<Vertex>& vertices = state.lists[list].vertices;
    if (state.primitive == GL_QUADS)
        quads_to_triangles(vertices, r.batch_first);
    size_t first = r.batch_first, count = vertices.size() - first;
    if (count == 0)
        return;
    GLenum mode = state.primitive == GL_QUADS ? GL_TRIANGLES : state.primitive;
    AttributeSources sources = r.batch_sources;
    state.lists[list].commands.push_back([list, mode, first, count, sources] {
        auto found = state.lists.find(list);
        if (found != state.lists.end())
            draw_vertices(mode, found->second.buffer, first, count, sources);
    });
    record_current_values(vertices.back(), r.given);
}

}  // namespace
}  // namespace gl_layer

using namespace gl_layer;

void gl_layer_Begin(unsigned int mode) {
    if (state.begun) {
        state.error = 0x0502;  // GL_INVALID_OPERATION
        return;
    }
    state.begun = true;
    state.primitive = mode;
    state.vertices.clear();
    if (state.recording.list)
        state.recording.batch_first = state.lists[state.recording.list].vertices.size();
}

void gl_layer_End() {
    if (!state.begun) {
        state.error = 0x0502;
        return;
    }
    state.begun = false;
    if (state.recording.list)
        end_list_batch();
    if (state.recording.list && !state.recording.execute)
        return;
    if (state.primitive == GL_QUADS)
        quads_to_triangles(state.vertices, 0);
    GLenum mode = state.primitive == GL_QUADS ? GL_TRIANGLES : state.primitive;
    draw_vertex_block(mode, state.vertices.data(), state.vertices.size());
    state.vertices.clear();
}

void gl_layer_Vertex2f(float x, float y) {
    emit_vertex(x, y, 0);
}
void gl_layer_Vertex2i(int x, int y) {
    emit_vertex(float(x), float(y), 0);
}
void gl_layer_Vertex3f(float x, float y, float z) {
    emit_vertex(x, y, z);
}
void gl_layer_Vertex3fv(const float* v) {
    emit_vertex(v[0], v[1], v[2]);
}
void gl_layer_Vertex4f(float x, float y, float z, float w) {
    emit_vertex(x, y, z, w);
}

void gl_layer_Color4f(float r, float g, float b, float a) {
    // Outside glBegin/glEnd a list keeps the colour as a command; inside, with its vertices.
    if (!state.begun && recorded([=] { gl_layer_Color4f(r, g, b, a); }))
        return;
    if (state.recording.list)
        state.recording.given.colour = true;
    Attributes& at = state.attributes;
    at.colour[0] = r;
    at.colour[1] = g;
    at.colour[2] = b;
    at.colour[3] = a;
    // Colour material: the colour is the material's ambient and/or diffuse colour from now on.
    if (at.colour_material) {
        GLenum mode = at.colour_material_mode;
        for (int i = 0; i < 4; ++i) {
            if (mode == GL_AMBIENT || mode == GL_AMBIENT_AND_DIFFUSE)
                at.material.ambient[i] = at.colour[i];
            if (mode == GL_DIFFUSE || mode == GL_AMBIENT_AND_DIFFUSE)
                at.material.diffuse[i] = at.colour[i];
        }
        state.attributes_changed = true;
    }
}

void gl_layer_Color3f(float r, float g, float b) {
    gl_layer_Color4f(r, g, b, 1);
}

void gl_layer_Normal3f(float x, float y, float z) {
    if (!state.begun && recorded([=] { gl_layer_Normal3f(x, y, z); }))
        return;
    if (state.recording.list)
        state.recording.given.normal = true;
    state.attributes.normal[0] = x;
    state.attributes.normal[1] = y;
    state.attributes.normal[2] = z;
}

void gl_layer_Normal3fv(const float* v) {
    gl_layer_Normal3f(v[0], v[1], v[2]);
}

void gl_layer_TexCoord2f(float s, float t) {
    if (!state.begun && recorded([=] { gl_layer_TexCoord2f(s, t); }))
        return;
    if (state.recording.list)
        state.recording.given.texcoord = true;
    state.attributes.texcoord[0] = s;
    state.attributes.texcoord[1] = t;
}

unsigned int gl_layer_GenLists(int range) {
    if (range <= 0)
        return 0;
    GLuint first = state.next_list;
    state.next_list += GLuint(range);
    for (GLuint list = first; list < state.next_list; ++list)
        state.lists[list];
    return first;
}

void gl_layer_DeleteLists(unsigned int list, int range) {
    for (GLuint name = list; range > 0 && name < list + GLuint(range); ++name) {
        auto found = state.lists.find(name);
        if (found == state.lists.end())
            continue;
        if (found->second.buffer)
            glDeleteBuffers(1, &found->second.buffer);
        state.lists.erase(found);
    }
}

void gl_layer_NewList(unsigned int list, unsigned int mode) {
    if (list == 0 || state.recording.list || state.begun) {
        state.error = list == 0 ? 0x0501 : 0x0502;
        return;
    }
    DisplayList& target = state.lists[list];
    if (target.buffer)
        glDeleteBuffers(1, &target.buffer);
    target = DisplayList{};
    state.recording = Recording{};
    state.recording.list = list;
    state.recording.attributes_before = state.attributes;
    state.recording.execute = mode == GL_COMPILE_AND_EXECUTE;
}

void gl_layer_EndList() {
    GLuint list = state.recording.list;
    if (!list || state.begun) {
        state.error = 0x0502;
        return;
    }
    // Compiling only, the vertices' colours, normals and texture coordinates were the list's, not
    // the current ones: they are as they were before the list.
    if (!state.recording.execute) {
        state.attributes = state.recording.attributes_before;
        state.attributes_changed = true;
    }
    state.recording = Recording{};
    DisplayList& target = state.lists[list];
    if (target.vertices.empty())
        return;
    make_ready();
    glGenBuffers(1, &target.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, target.buffer);
    state.applied.pointed = false;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(target.vertices.size() * sizeof(Vertex)),
                 target.vertices.data(), GL_STATIC_DRAW);
    target.vertices.clear();
    target.vertices.shrink_to_fit();
}

void gl_layer_CallList(unsigned int list) {
    if (recorded([=] { gl_layer_CallList(list); }))
        return;
    auto found = state.lists.find(list);
    if (found == state.lists.end())
        return;
    // No command creates or deletes a list, so the commands stay where they are while they run.
    for (const auto& command : found->second.commands)
        command();
}
