#version 450
// Opaque white.
layout(location = 0) out vec4 result;
void main()
{
	result = vec4(1.0);
}
