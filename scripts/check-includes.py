#!/usr/bin/env python3
"""Checks the walls between folders by reading the includes; exits 1 naming each breach.

usage: scripts/check-includes.py [ROOT]

- The toolbox (platform/): the layers are the korvani_layer(...) calls of platform/CMakeLists.txt,
  lowest first; a layer is the folder of its name plus the public headers (include/toolbox/) it
  lists. A file may include its own layer and the layers below; public headers obey the same rule.
  A folder of platform/ with its own CMakeLists.txt is a library built on the whole toolbox (the
  test hooks): it may include any layer, and no layer may include it. The toolbox includes
  nothing of the application.
- The application's folders see only the toolbox's public headers.
- No include circle between folders, in the toolbox or in the application.
The build enforces the layer rule too; this check also sees headers no file of their own layer
includes, and runs before anything is built.
"""
import os
import re
import sys

APP_FOLDERS = ['framework', 'utility', 'host', 'editor', 'chooser', 'components']
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
LAYER_CALL = re.compile(r'^\s*korvani_layer\(([^)]*)\)', re.M)


def read_layers(cmake_file):
    """{layer: (layers right below, public header names)} in declaration order."""
    text = '\n'.join(line.split('#', 1)[0] for line in open(cmake_file).read().splitlines())
    layers = {}
    for call in LAYER_CALL.finditer(text):
        words = call.group(1).split()
        name, part, on, headers = words[0], None, [], []
        for word in words[1:]:
            if word in ('ON', 'HEADERS'):
                part = word
            elif part == 'ON':
                on.append(word)
            elif part == 'HEADERS':
                headers.append(word)
        layers[name] = (on, headers)
    return layers


def below_of(layers):
    below = {}
    for name, (on, _) in layers.items():  # declared lowest first, as the build requires
        below[name] = set(on)
        for layer in on:
            below[name] |= below.get(layer, set())
    return below


def source_files(folder):
    for path, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(path, name)


def includes(path):
    with open(path, errors='replace') as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def circles(edges):
    """Strongly connected sets of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


class Checker:
    def __init__(self, root):
        self.root = root
        self.platform = os.path.join(root, 'platform')
        self.public = os.path.join(self.platform, 'include')
        self.problems = []
        self.edges = {}  # folder -> {folder: first (file, line, include) seen}
        self.layers = read_layers(os.path.join(self.platform, 'CMakeLists.txt'))
        self.below = below_of(self.layers)
        self.header_layer = {'toolbox/%s.h' % h: name for name, (_, hs) in self.layers.items() for h in hs}
        folders = sorted(d for d in os.listdir(self.platform)
                         if os.path.isdir(os.path.join(self.platform, d)) and d != 'include')
        self.top = [d for d in folders if d not in self.layers
                    and os.path.isfile(os.path.join(self.platform, d, 'CMakeLists.txt'))]
        for d in folders:
            if d not in self.layers and d not in self.top:
                self.problem('platform/%s/' % d, 0, '', 'a toolbox folder in no layer '
                             '(add a korvani_layer call to platform/CMakeLists.txt)')
        for name, (on, _) in self.layers.items():
            if not os.path.isdir(os.path.join(self.platform, name)):
                self.problem('platform/CMakeLists.txt', 0, '', 'layer %s has no folder platform/%s/' % (name, name))

    def problem(self, path, line, include, why):
        where = '%s:%d' % (path, line) if line else path
        self.problems.append('%s: %s%s' % (where, '#include "%s": ' % include if include else '', why))

    def relative(self, path):
        return os.path.relpath(path, self.root)

    def edge(self, source, target, path, line, include):
        if source != target:
            self.edges.setdefault(source, {}).setdefault(target, (self.relative(path), line, include))

    def toolbox_owner(self, include):
        """The layer or top folder holding a toolbox include, None when it is not a toolbox file."""
        if include in self.header_layer:
            return self.header_layer[include]
        if include.startswith('toolbox/'):
            for top in self.top:
                if os.path.isfile(os.path.join(self.platform, top, 'include', include)):
                    return top
            return '?' if os.path.isfile(os.path.join(self.public, include)) else None
        head = include.split('/')[0]
        if head in self.layers or head in self.top:
            if os.path.isfile(os.path.join(self.platform, include)):
                return head
        return None

    def check_toolbox_file(self, path, layer):
        for line, include in includes(path):
            if '..' in include.split('/'):
                self.problem(self.relative(path), line, include, 'reaches out of its folder; include through the layers')
                continue
            if os.path.isfile(os.path.join(os.path.dirname(path), include)):
                continue  # beside the file
            owner = self.toolbox_owner(include)
            if owner is None:
                head = include.split('/')[0]
                if head in APP_FOLDERS and os.path.isfile(os.path.join(self.root, include)):
                    self.problem(self.relative(path), line, include, 'the toolbox includes nothing of the application')
                continue
            if owner == '?':
                self.problem(self.relative(path), line, include, 'a public header in no layer '
                             '(list it after HEADERS in platform/CMakeLists.txt)')
                continue
            self.edge('platform/' + layer, 'platform/' + owner, path, line, include)
            if layer in self.top or owner == layer or owner in self.below[layer]:
                continue
            if owner in self.top:
                why = 'layer %s includes %s, which is built on the whole toolbox' % (layer, owner)
            else:
                why = 'layer %s includes layer %s, which is not below it' % (layer, owner)
            self.problem(self.relative(path), line, include, why)

    def check_app_file(self, path, folder):
        for line, include in includes(path):
            head = include.split('/')[0]
            if '..' in include.split('/') or head == 'platform':
                self.problem(self.relative(path), line, include, 'the application sees only the toolbox\'s public headers')
                continue
            if os.path.isfile(os.path.join(os.path.dirname(path), include)):
                continue
            if head in APP_FOLDERS and os.path.isfile(os.path.join(self.root, include)):
                self.edge(folder, head, path, line, include)
            elif not include.startswith('toolbox/') and self.toolbox_owner(include) not in (None, '?'):
                self.problem(self.relative(path), line, include, 'the application sees only the toolbox\'s public headers')

    def run(self):
        for folder in sorted(self.layers) + self.top:
            for path in source_files(os.path.join(self.platform, folder)):
                self.check_toolbox_file(path, folder)
        for name in sorted(os.listdir(os.path.join(self.public, 'toolbox'))):
            path = os.path.join(self.public, 'toolbox', name)
            if not os.path.isfile(path):
                continue
            layer = self.header_layer.get('toolbox/' + name)
            if layer is None:
                self.problem(self.relative(path), 0, '', 'a public header in no layer '
                             '(list it after HEADERS in platform/CMakeLists.txt)')
                continue
            self.check_toolbox_file(path, layer)
        for folder in APP_FOLDERS:
            if os.path.isdir(os.path.join(self.root, folder)):
                for path in source_files(os.path.join(self.root, folder)):
                    self.check_app_file(path, folder)
        for component in circles(self.edges):
            links = []
            for a in component:
                for b in component:
                    if b in self.edges.get(a, {}):
                        path, line, include = self.edges[a][b]
                        links.append('%s:%d includes "%s"' % (path, line, include))
            self.problems.append('circle between folders %s: %s' % (' <-> '.join(component), '; '.join(links)))
        return self.problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    problems = Checker(os.path.normpath(root)).run()
    for problem in problems:
        print(problem)
    if problems:
        print('check-includes: %d problem(s)' % len(problems))
        return 1
    print('check-includes: the folders keep their walls')
    return 0


if __name__ == '__main__':
    sys.exit(main())
