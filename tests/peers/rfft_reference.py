#!/usr/bin/env python3
"""numpy's real FFT of each input line: the line's numbers (the values of one frame) in, the
real and imaginary parts of bins 0 to n/2 out, as "re im" pairs on one line, with 17 digits."""
import sys

import numpy


def main():
    for line in sys.stdin:
        values = [float(v) for v in line.split()]
        if not values:
            continue
        spectrum = numpy.fft.rfft(numpy.array(values, dtype=numpy.float64))
        print(" ".join("%.17g %.17g" % (c.real, c.imag) for c in spectrum))
    return 0


if __name__ == "__main__":
    sys.exit(main())
