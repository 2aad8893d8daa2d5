// Contrast-adaptive sharpening, after the algorithm AMD published as FidelityFX CAS: each output
// pixel is the input under it plus a negative-lobe cross of its four neighbours, the lobe scaled
// by how much headroom the neighbourhood leaves before it would clip (flat areas and strong edges
// are sharpened less). When the output is larger or smaller than the input, the filter is run on
// the four input texels around the output point and their results blended bilinearly, each also
// weighted by the inverse of its neighbourhood's contrast.
//
// Needs ffx_a.h, and before this header two functions of the shader:
//   AF3 CasLoad(AI2 texel)        the input colour of a texel (region offset already applied)
//   void CasInput(inout AF3 c)    conversion of a loaded colour to the space the filter works in
//
// Constants (the published set-up):
//   const0.xy  input region size / output size, const0.zw  half of it minus 0.5 (as float bits)
//   const1.x   peak: -1 / (8 - 3 x sharpness) (as float bits); const1.y the same as two halves;
//   const1.z   input width x 8 / output width (unused here)

AF3 CasTexel(AI2 texel)
{
	AF3 c = CasLoad(texel);
	CasInput(c);
	return c;
}

// The sharpening lobe of a cross: per channel, the headroom of the soft minimum and maximum of
// the centre, its cross and its corners, square-rooted, times the peak. Also gives the cross's
// contrast for the scaling weights.
AF3 CasLobe(AF3 centre, AF3 n, AF3 w, AF3 e, AF3 s, AF3 cornerMin, AF3 cornerMax, AF1 peak, out AF3 contrast)
{
	AF3 lowest = min(AMin3F3(n, w, centre), min(e, s));
	AF3 highest = max(AMax3F3(n, w, centre), max(e, s));
	contrast = highest - lowest;
	// The corners widen the window the cross sets (the "soft" minimum and maximum, 0 to 2).
	AF3 softMin = lowest + min(lowest, cornerMin);
	AF3 softMax = highest + max(highest, cornerMax);
	AF3 amount = ASatF3(min(softMin, AF3_(2.0) - softMax) * ARcpF3(max(softMax, AF3_(1.0 / 65536.0))));
	return sqrt(amount) * peak;
}

// The sharpened value of one input texel, as weighted sum and total weight.
void CasTap(AI2 texel, AF1 peak, AF1 weight, inout AF3 sum, inout AF3 total)
{
	AF3 centre = CasTexel(texel);
	AF3 n = CasTexel(texel + AI2(0, -1));
	AF3 w = CasTexel(texel + AI2(-1, 0));
	AF3 e = CasTexel(texel + AI2(1, 0));
	AF3 s = CasTexel(texel + AI2(0, 1));
	AF3 nw = CasTexel(texel + AI2(-1, -1));
	AF3 ne = CasTexel(texel + AI2(1, -1));
	AF3 sw = CasTexel(texel + AI2(-1, 1));
	AF3 se = CasTexel(texel + AI2(1, 1));
	AF3 cornerMin = min(min(nw, ne), min(sw, se));
	AF3 cornerMax = max(max(nw, ne), max(sw, se));
	AF3 contrast;
	AF3 lobe = CasLobe(centre, n, w, e, s, cornerMin, cornerMax, peak, contrast);
	// Low-contrast texels carry more of the blend, so edges stay crisp when scaling.
	AF3 thin = weight * ARcpF3(AF3_(1.0 / 32.0) + contrast);
	sum += thin * (centre + lobe * (n + w + e + s));
	total += thin * (AF3_(1.0) + 4.0 * lobe);
}

// pix: the output colour of output pixel ip. offset: the input region's top-left texel.
void CasFilter(out AF3 pix, AU2 ip, AU4 const0, AU4 const1, AI2 offset, bool sharpenOnly)
{
	AF1 peak = AF1_AU1(const1.x);
	AF3 sum = AF3_(0.0);
	AF3 total = AF3_(0.0);
	if (sharpenOnly)
	{
		CasTap(AI2(ip) + offset, peak, 1.0, sum, total);
	}
	else
	{
		AF2 position = AF2(ip) * AF2_AU2(const0.xy) + AF2_AU2(const0.zw);
		AF2 corner = floor(position);
		AF2 f = position - corner;
		AI2 texel = AI2(corner) + offset;
		CasTap(texel, peak, (1.0 - f.x) * (1.0 - f.y), sum, total);
		CasTap(texel + AI2(1, 0), peak, f.x * (1.0 - f.y), sum, total);
		CasTap(texel + AI2(0, 1), peak, (1.0 - f.x) * f.y, sum, total);
		CasTap(texel + AI2(1, 1), peak, f.x * f.y, sum, total);
	}
	pix = ASatF3(sum * ARcpF3(max(total, AF3_(1.0 / 65536.0))));
}
