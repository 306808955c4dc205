#!/bin/sh
# VELMOAGENT
