#version 450
// The colour of the uniform block at set 0, binding 0.
layout(set = 0, binding = 0) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 result;
void main()
{
	result = colour;
}
