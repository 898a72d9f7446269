#!/usr/bin/python3
"""Merges the web font subsets of one typeface into a single TrueType file.

Usage: merge_fonts.py OUTPUT.ttf SUBSET.woff...
The subsets (latin, latin-ext) share the design and the units per em; merged, they give
one file that covers the Polish letters and everything else the window shows.
"""
import sys

from fontTools.merge import Merger

output, subsets = sys.argv[1], sys.argv[2:]
font = Merger().merge(subsets)
font.flavor = None  # plain TrueType, which the window's rasteriser reads
font.save(output)
