// The LV2 editor: ElocitaEditor in the host's window. What the user changes goes to the host as
// port writes (so its controls, automation and undo see it); what the host changes arrives as
// port events and moves the editor's controls.
#include "Lv2Plugin.h"

#include "ui/PluginEditor.h"

#include "Lv2Runtime.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>

namespace
{
const void* featureData (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

class Lv2Ui : private juce::Component, private juce::ComponentListener, private juce::AudioProcessorParameter::Listener
{
public:
    Lv2Ui (const lv2layout::Variant& variantIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, Lv2Instance* instanceIn,
           void* parent, const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : variant (variantIn), write (writeIn), controller (controllerIn), instance (instanceIn), resizeFeature (resizeIn), touch (touchIn)
    {
        // Without instance access the editor drives a processor of its own that never plays: its
        // controls show and write the ports, its word map stays empty.
        if (instance == nullptr)
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
            own = std::make_unique<ElocitaProcessor>();
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        }
        processor = instance != nullptr ? &instance->processor() : own.get();

        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return;

        for (auto* parameter : processor->getParameters())
            parameter->addListener (this);

        setSize (editor->getWidth(), editor->getHeight());
        addAndMakeVisible (*editor);
        setOpaque (true);
        setVisible (false);
        removeFromDesktop();
        addToDesktop (0, parent);
        editor->addComponentListener (this);
        setVisible (true);
        requestResize();
    }

    ~Lv2Ui() override
    {
        if (editor == nullptr)
            return;
        for (auto* parameter : processor->getParameters())
            parameter->removeListener (this);
        editor->removeComponentListener (this);
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    bool isValid() const noexcept { return editor != nullptr; }
    LV2UI_Widget widget() { return (LV2UI_Widget) getWindowHandle(); }

    // The host's value for a port: the parameter follows, without telling the host back. A value
    // that is no number is ignored (the last good one stays), a huge one taken as the range's end.
    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        const auto first = lv2layout::firstParameterPort (variant);
        if (format != 0 || size != sizeof (float) || buffer == nullptr || port < first || port >= lv2layout::numPorts (variant)
            || editor == nullptr)
            return;
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[(int) (port - first)]);
        if (parameter == nullptr)
            return;
        float plain;
        std::memcpy (&plain, buffer, sizeof plain);
        if (! std::isfinite (plain))
            return;
        const auto normalised = parameter->convertTo0to1 (parameter->getNormalisableRange().getRange().clipValue (plain));
        if (normalised == parameter->getValue())
            return;
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        parameter->setValueNotifyingHost (normalised);
    }

    int hostResize (int width, int height)
    {
        const juce::ScopedValueSetter<bool> fromHost (hostRequestedResize, true);
        setSize (width, height);
        return 0;
    }

    // [the host's UI thread] The ports the runs took since the last idle reach the editor here,
    // never inside a run (an offline host runs on this thread too).
    void idle()
    {
        if (instance != nullptr)
            instance->tellPortChanges();
        eventLoop.processPendingEvents();
    }

private:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void resized() override
    {
        if (editor != nullptr)
            editor->setBounds (getLocalBounds());
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! hostRequestedResize && wasResized)
            requestResize();
    }

    void requestResize()
    {
        setSize (editor->getWidth(), editor->getHeight());
        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, editor->getWidth(), editor->getHeight());
    }

    // Only the editor's own changes are the user's: those on the message thread that neither a
    // port event nor a port the run took brought.
    bool fromUser() const
    {
        // The flags belong to the message thread: read only there.
        const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        return manager != nullptr && manager->isThisTheMessageThread() && ! applyingHostValue
               && (instance == nullptr || ! instance->tellingPortChanges());
    }

    void parameterValueChanged (int index, float normalised) override
    {
        if (! fromUser() || index < 0 || index >= (int) lv2layout::numParameters)
            return;
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index]);
        if (parameter == nullptr)
            return;
        const float plain = parameter->convertFrom0to1 (normalised);
        write (controller, lv2layout::parameterPort (variant, (std::uint32_t) index), sizeof (float), 0, &plain);
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (touch != nullptr && fromUser() && index >= 0 && index < (int) lv2layout::numParameters)
            touch->touch (touch->handle, lv2layout::parameterPort (variant, (std::uint32_t) index), starting);
    }

    // The host's UI thread runs JUCE's message loop while the editor is open (idle()).
    lv2runtime::HostDrivenLoop eventLoop;
    const lv2layout::Variant& variant;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    Lv2Instance* instance;
    const LV2UI_Resize* resizeFeature;
    const LV2UI_Touch* touch;
    std::unique_ptr<ElocitaProcessor> own;
    ElocitaProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool applyingHostValue = false, hostRequestedResize = false;
};
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    if (index != 0)
        return nullptr;

    // Every call of the editor comes on the host's UI thread (LV2's UI threading class), the one
    // that runs JUCE's message loop while the editor is open; extension_data is "Discovery".
    static const LV2UI_Descriptor descriptor {
        lv2layout::uiUri,
        // [UI]
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            const auto* variant = lv2layout::variantOf (pluginUri);
            auto* parent = const_cast<void*> (featureData (features, LV2_UI__parent));
            if (variant == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
                return nullptr;
            // JUCE up and its loop on this thread before the first component exists.
            const lv2runtime::HostDrivenLoop eventLoop;
            auto* instance = static_cast<Lv2Instance*> (const_cast<void*> (featureData (features, LV2_INSTANCE_ACCESS_URI)));
            auto ui = std::make_unique<Lv2Ui> (*variant, write, controller, instance, parent,
                                               static_cast<const LV2UI_Resize*> (featureData (features, LV2_UI__resize)),
                                               static_cast<const LV2UI_Touch*> (featureData (features, LV2_UI__touch)));
            if (! ui->isValid())
                return nullptr;
            *widget = ui->widget();
            return ui.release();
        },
        // [UI]
        [] (LV2UI_Handle ui)
        {
            const lv2runtime::HostDrivenLoop eventLoop;
            delete static_cast<Lv2Ui*> (ui);
        },
        // [UI]
        [] (LV2UI_Handle ui, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
        { static_cast<Lv2Ui*> (ui)->portEvent (port, size, format, buffer); },
        // [Discovery]; idle and resize: [UI]
        [] (const char* uri) -> const void*
        {
            static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle ui)
                                                     {
                                                         static_cast<Lv2Ui*> (ui)->idle();
                                                         return 0;
                                                     } };
            static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle ui, int width, int height)
                                               { return static_cast<Lv2Ui*> (ui)->hostResize (width, height); } };
            if (uri == nullptr)
                return nullptr;
            if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
                return &idle;
            if (std::strcmp (uri, LV2_UI__resize) == 0)
                return &resize;
            return nullptr;
        },
    };
    return &descriptor;
}
