#!/usr/bin/env python3
"""Writes the WiX source of Quillon's per-user installer for wixl (msitools).

usage: make_wxs.py STAGED_FOLDER VERSION ICON > quillon.wxs   (then wixl, run inside STAGED_FOLDER)

Every file of the staged folder is installed under %LOCALAPPDATA%\\Programs\\Quillon
(no administrator rights needed); the Start menu gets a shortcut to quillon.exe. The
shortcut and the entry under "Apps and features" show the program's icon; that entry
also gives the installed size and folder and offers removal only (there is nothing to
modify or repair) (ICON, the
build's quillon.ico, named relative to STAGED_FOLDER as wixl wants it).
"""
import hashlib
import os
import sys
from xml.sax.saxutils import quoteattr

UPGRADE_CODE = "6C0B5C9E-2F4A-4D0B-9A57-3E1D6A0C4B21"


def ident(prefix, path):
    return prefix + hashlib.sha1(path.encode()).hexdigest()[:20]


def folder_xml(root, relative, components, indent):
    lines = []
    here = os.path.join(root, relative)
    for entry in sorted(os.listdir(here)):
        path = os.path.join(relative, entry) if relative else entry
        full = os.path.join(root, path)
        if os.path.isdir(full):
            lines.append(f'{indent}<Directory Id="{ident("d", path)}" Name={quoteattr(entry)}>')
            lines += folder_xml(root, path, components, indent + "  ")
            lines.append(f"{indent}</Directory>")
        else:
            component = ident("c", path)
            components.append(component)
            lines.append(f'{indent}<Component Id="{component}" Guid="*">')
            # Per-user components keep their key in the user's registry.
            lines.append(f'{indent}  <RegistryValue Root="HKCU" Key="Software\\Quillon\\Files" '
                         f'Name={quoteattr(path)} Type="integer" Value="1" KeyPath="yes"/>')
            lines.append(f'{indent}  <File Id="{ident("f", path)}" Source={quoteattr(path)}/>')
            lines.append(f"{indent}</Component>")
    return lines


def main():
    root, version, icon = sys.argv[1], sys.argv[2], sys.argv[3]
    components = []
    files = folder_xml(root, "", components, "            ")
    size = sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)
    kilobytes = (size + 1023) // 1024
    refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    print(f'''<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Quillon" Language="1033" Codepage="65001" Version="{version}"
           Manufacturer="Quillon" UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description="Quillon: teeth cut out of dental photos"/>
    <Property Id="ALLUSERS" Value="2"/>
    <Property Id="MSIINSTALLPERUSER" Value="1"/>
    <MajorUpgrade DowngradeErrorMessage="A newer Quillon is installed."/>
    <Media Id="1" Cabinet="quillon.cab" EmbedCab="yes"/>
    <Icon Id="quillon.ico" SourceFile={quoteattr(icon)}/>
    <Property Id="ARPPRODUCTICON" Value="quillon.ico"/>
    <Property Id="ARPSIZE" Value="{kilobytes}"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Property Id="ARPNOREPAIR" Value="1"/>
    <!-- The folder is known once costing has resolved it (CostFinalize is 1000),
         and must be set before RegisterProduct writes the uninstall entry. -->
    <CustomAction Id="SetInstallLocation" Property="ARPINSTALLLOCATION" Value="[INSTALLFOLDER]"/>
    <InstallExecuteSequence>
      <Custom Action="SetInstallLocation" Sequence="1001"/>
    </InstallExecuteSequence>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="ProgramsFolder" Name="Programs">
          <Directory Id="INSTALLFOLDER" Name="Quillon">
{chr(10).join(files)}
          </Directory>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="StartMenuShortcut" Guid="*">
          <Shortcut Id="QuillonShortcut" Name="Quillon" Description="Quillon"
                    Target="[INSTALLFOLDER]quillon.exe" WorkingDirectory="INSTALLFOLDER"
                    Icon="quillon.ico"/>
          <RegistryValue Root="HKCU" Key="Software\\Quillon" Name="shortcut" Type="integer" Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
{refs}
      <ComponentRef Id="StartMenuShortcut"/>
    </Feature>
  </Product>
</Wix>''')


if __name__ == "__main__":
    main()
