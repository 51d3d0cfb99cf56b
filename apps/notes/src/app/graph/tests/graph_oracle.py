"""The graph of a fixture as networkx sees it: an undirected simple graph of the fixture's notes
whose edges are its links between two different existing notes.

Input: one line per note, its id then the ids its text links to, in hex of either case.
Output: "notes N", "links E", then one line per note: its id and its degree plus one.
"""
import sys

import networkx

graph = networkx.Graph()
links = []
with open(sys.argv[1], encoding="ascii") as fixture:
    for line in fixture:
        words = [w.lower() for w in line.split()]
        graph.add_node(words[0])
        links += [(words[0], to) for to in words[1:]]
for a, b in links:
    if a != b and b in graph:
        graph.add_edge(a, b)
print("notes", graph.number_of_nodes())
print("links", graph.number_of_edges())
for node, degree in graph.degree():
    print(node, degree + 1)
