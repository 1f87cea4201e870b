#!/usr/bin/env python3
"""Tests of tools/apt_sources.py over apt configurations written here: both file styles, the
Debian archive told from others by its Release files, what is there already, and our own file."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'apt_sources.py')
KEY = '/usr/share/keyrings/debian-archive-keyring.gpg'


class AptSources(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.etc = os.path.join(self.dir.name, 'etc')
        self.lists = os.path.join(self.dir.name, 'lists')
        os.makedirs(os.path.join(self.etc, 'sources.list.d'))
        os.makedirs(self.lists)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.etc, name), 'w') as f:
            f.write(text)

    def release(self, lists_name, origin, signed=True):
        body = 'Origin: %s\nLabel: %s\nSuite: x\n' % (origin, origin)
        if signed:
            body = '-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n' + body
        with open(os.path.join(self.lists, lists_name), 'w') as f:
            f.write(body)

    def run_tool(self):
        out = subprocess.run([sys.executable, TOOL, '--etc', self.etc, '--lists', self.lists],
                             check=True, capture_output=True, text=True).stdout
        # The stanzas as lists of lines, without the file's comment.
        stanzas, current = [], []
        for line in out.splitlines() + ['']:
            if line.startswith('#'):
                continue
            if line.strip():
                current.append(line)
            elif current:
                stanzas.append(current)
                current = []
        return stanzas

    def test_deb822_entries_of_the_debian_archive_are_mirrored_with_their_keys(self):
        self.write('sources.list.d/debian.sources', (
            'Types: deb\n# a comment inside\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\n'
            'Components: main\nSigned-By: %s\n\nTypes: deb\nURIs: http://deb.debian.org/debian-security\n'
            'Suites: bookworm-security\nComponents: main\nSigned-By: %s\n') % (KEY, KEY))
        self.write('sources.list.d/other.sources',
                   'Types: deb\nURIs: https://deb.example.com/node\nSuites: nodistro\nComponents: main\n')
        for name in ('deb.debian.org_debian_dists_bookworm_InRelease', 'deb.debian.org_debian_dists_bookworm-updates_InRelease',
                     'deb.debian.org_debian-security_dists_bookworm-security_InRelease'):
            self.release(name, 'Debian')
        self.release('deb.example.com_node_dists_nodistro_InRelease', 'Node')
        self.assertEqual(self.run_tool(), [
            ['Types: deb-src', 'URIs: http://deb.debian.org/debian', 'Suites: bookworm bookworm-updates',
             'Components: main', 'Signed-By: ' + KEY],
            ['Types: deb-src', 'URIs: http://deb.debian.org/debian-security', 'Suites: bookworm-security',
             'Components: main', 'Signed-By: ' + KEY]])

    def test_one_line_entries_and_what_is_there_already(self):
        self.write('sources.list', (
            '# deb http://commented.example/debian bookworm main\n'
            'deb [arch=amd64 signed-by=/etc/k.gpg] http://ftp.de.debian.org/debian/ bookworm main contrib\n'
            'deb http://ftp.de.debian.org/debian bookworm-updates main contrib\n'
            'deb-src http://ftp.de.debian.org/debian bookworm-updates main contrib\n'
            'deb http://apt.local:3142/my_mirror/debian bookworm main  # a mirror through a proxy\n'))
        self.release('ftp.de.debian.org_debian_dists_bookworm_Release', 'Debian', signed=False)
        self.release('ftp.de.debian.org_debian_dists_bookworm-updates_InRelease', 'Debian')
        self.release('apt.local:3142_my%5fmirror_debian_dists_bookworm_InRelease', 'Debian')
        self.assertEqual(self.run_tool(), [
            ['Types: deb-src', 'URIs: http://ftp.de.debian.org/debian/', 'Suites: bookworm', 'Components: main contrib',
             'Signed-By: /etc/k.gpg'],
            ['Types: deb-src', 'URIs: http://apt.local:3142/my_mirror/debian', 'Suites: bookworm', 'Components: main']])

    def test_nothing_is_printed_when_every_source_is_there(self):
        self.write('sources.list.d/debian.sources',
                   'Types: deb deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n')
        self.release('deb.debian.org_debian_dists_bookworm_InRelease', 'Debian')
        self.assertEqual(self.run_tool(), [])

    def test_our_own_file_and_disabled_entries_do_not_count(self):
        self.write('sources.list.d/debian.sources', (
            'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n'
            'Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n AAAA\n -----END PGP PUBLIC KEY BLOCK-----\n\n'
            'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n'))
        self.write('sources.list.d/korvane-sources.sources',
                   'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n')
        self.release('deb.debian.org_debian_dists_bookworm_InRelease', 'Debian')
        self.assertEqual(self.run_tool(), [
            ['Types: deb-src', 'URIs: http://deb.debian.org/debian', 'Suites: bookworm', 'Components: main',
             'Signed-By:', ' -----BEGIN PGP PUBLIC KEY BLOCK-----', ' .', ' AAAA', ' -----END PGP PUBLIC KEY BLOCK-----']])

    def test_entries_never_fetched_are_left_alone(self):
        self.write('sources.list', 'deb http://deb.debian.org/debian bookworm main\n')
        self.assertEqual(self.run_tool(), [])


if __name__ == '__main__':
    unittest.main()
