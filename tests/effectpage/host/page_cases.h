/*
 * Declares each case the host runs by name, and RegistryCommand, which main tries first; a
 * negative result means the arguments name no registry command.
 */
#pragma once
void CaseRadios();
void CaseNotifications();
void CaseDisconnected();
void CaseNoFeatureObject();
void CaseParameterFiles();
void CaseNotifyBalance();
void CaseDemoFull();
void CaseDemoToggle();
void CaseFrameEditor();
void CaseFrameEditorCancel();
void CaseFrameEditorMissing();
void CaseLanguage();
void CaseLanguageMissing();
void CaseTranslator();
void CaseFactory();
void CaseScreenshot();
int RegistryCommand(int argc, wchar_t** argv);
