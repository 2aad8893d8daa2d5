#version 450
// One point per vertex, on the pixel of a 16 x 16 target that the vertex index names
// (row-major): an indexed draw shows which indices its index buffer holds.
void main()
{
	const int width = 16;
	vec2 pixel = vec2(gl_VertexIndex % width, gl_VertexIndex / width) + 0.5;
	gl_Position = vec4(pixel / float(width) * 2.0 - 1.0, 0.0, 1.0);
	gl_PointSize = 1.0;
}
